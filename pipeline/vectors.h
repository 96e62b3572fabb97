// Test vectors of one send test: every stage of the request and of the reply as bytes, in a JSON
// file a client developer checks their own encryption and decryption against.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/history.h"
#include "pipeline/send_request.h"
#include "pipeline/transcript.h"

namespace drelk {

struct VectorStage {
  std::string name;
  Bytes bytes;
};

struct TestVectors {
  CipherMode mode = CipherMode::Plain;
  bool post = true;
  std::optional<Text> password;      // only when it is to be written
  std::vector<VectorStage> send;     // "parameters", "encrypted", "url-encoded", "body" or "url"
  std::vector<VectorStage> receive;  // "reply", "gbk", "decrypted", "plaintext"
};

// The stages of a send test of `request`: the send side exactly as it went out, the receive side
// from the reply it kept (SendEnv::keepReply), decoded by the request's mode and password as the
// send run decodes it. The password goes in only with `withPassword`.
TestVectors BuildTestVectors(const SendRequest& request, const SendTranscript& transcript,
                             bool withPassword);

// Before any send: the send side `request` would have now, and an empty reply.
TestVectors BuildTestVectors(const SendRequest& request, bool withPassword);

// The stages of the send test a history entry records, from the first bytes of its panes as
// kept (`sendPane`, `receivePane`, `wirePane`): the send side as its wire record and send pane
// keep it, the receive side from the reply its receive pane keeps, decoded by the entry's mode
// and `password` (an entry keeps no password). The password goes in only with `withPassword`.
// Nothing, and in `whyNot` the reason (UTF-8), for panes cut at history_max_reply or that do not
// hold the stages whole.
std::optional<TestVectors> BuildTestVectors(const HistoryEntry& entry, std::string_view sendPane,
                                            std::string_view receivePane, std::string_view wirePane,
                                            std::string_view password, bool withPassword,
                                            std::string* whyNot);

// The file's text, UTF-8 JSON:
// {"format": "drelk-test-vectors", "version": 1, "generator": …, "mode": "plain" | "base64" |
//  "rc4" | "des", "method": "POST" | "GET", "password": …, "passwordHex": … (or
//  "passwordOmitted": true), "send": [{"stage": …, "hex": …, "text": …}, …], "receive": […]}
// "hex" is every byte in lower-case hex; "text" the bytes read as GBK, present only when they
// are valid GBK.
std::string TestVectorsJson(const TestVectors& vectors);

// Writes TestVectorsJson to `path`, replacing it atomically. A file that holds the password is
// mode 0600 before the password reaches it (an existing file is narrowed first). False, with the
// reason in `error` (UTF-8), when it cannot be written.
bool WriteTestVectors(const std::string& path, const TestVectors& vectors, std::string* error);

}  // namespace drelk
