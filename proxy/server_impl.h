// The listener's state that its client sessions share. Internal to proxy/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "model/unique_fd.h"
#include "proxy/link.h"
#include "proxy/proxy_server.h"
#include "proxy/upstream.h"

namespace drelk::proxy {

// One client connection's thread and the links it has open, so that a stop past its drain time
// can end their waits.
struct SessionSlot {
  std::thread thread;
  Link* client = nullptr;    // under Impl::mutex
  Link* upstream = nullptr;  // under Impl::mutex
  bool done = false;         // under Impl::mutex
};

struct ProxyServer::Impl {
  ProxyOptions options;
  Sink sink;
  bool forward = false;
  Origin origin;  // reverse mode's upstream
  SslCtx serverTls, clientTls;
  UniqueFd listen;
  UniqueFd wakeRead, wakeWrite;
  std::string bound;
  int port = 0;
  UpstreamPool pool;
  std::atomic<bool> stopping{false};
  std::atomic<bool> aborting{false};

  std::mutex mutex;
  std::condition_variable changed;
  std::list<SessionSlot> sessions;  // under mutex
  int open = 0;                     // under mutex

  // Serves one client connection until it closes; runs on the slot's thread.
  void Serve(UniqueFd fd, SessionSlot& slot);
  void SetUpstream(SessionSlot& slot, Link* link) {
    std::lock_guard lock(mutex);
    slot.upstream = link;
    if (link && aborting) link->Abort();
  }
};

}  // namespace drelk::proxy
