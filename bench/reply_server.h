// The benchmarks' reply server: a loopback HTTP server that answers every POST with the
// current reply, streamed a megabyte at a time.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace drelk::bench {

class ReplyServer {
 public:
  ReplyServer() {
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::shared_ptr<const std::string> body = body_;
      res.set_content_provider(body->size(), "text/plain",
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(body->data() + offset,
                                            std::min<size_t>(length, size_t{1} << 20));
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReplyServer() {
    server_.stop();
    thread_.join();
  }
  void Serve(std::shared_ptr<const std::string> body) { body_ = std::move(body); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api.php"; }

 private:
  httplib::Server server_;
  std::shared_ptr<const std::string> body_ = std::make_shared<const std::string>();
  int port_ = 0;
  std::thread thread_;
};

inline ReplyServer& Server() {
  static ReplyServer server;
  return server;
}

}  // namespace drelk::bench
