#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/net/NetQueue.h"
#include "launcher/xal/HttpCall.h"

namespace io {

// The sign-in library's HTTP transport: installed as the task layer's perform hook, it turns
// each library call into a request on the sign-in context's own network queue (methods GET,
// POST, PUT and DELETE; others fail at once), answers repeats of a recently timed-out or
// unresolvable URL from the failure cache, and hands the outcome back through LibHTTPHandler.
//
// Owned by the sign-in context, which owns the queue too and uninstalls the hook (or ends the
// library) before either goes. perform runs on the task-queue worker thread.
class XalHttpHook {
 public:
  explicit XalHttpHook(varnok::net::NetQueue& queue);
  XalHttpHook(const XalHttpHook&) = delete;
  XalHttpHook& operator=(const XalHttpHook&) = delete;

  void install();
  void uninstall();
  // Stops every request still running and answers those that come later as stopped: the
  // library's clean-up waits for its calls, which would otherwise hold a shutdown for as long
  // as the identity service takes to answer.
  void stopRequests();

  // The perform hook; `context` is the XalHttpHook.
  static void perform(HCCallHandle call, XAsyncBlock* asyncBlock, void* context,
                      void* environment);
  // The network request for a call: method, body, headers ("Connection" dropped, "User-Agent"
  // as the request's agent with its first "Generic" made "Linux"), timeout (30 s when the call
  // sets none), no redirect followed. Null for a method the network queue cannot send.
  static std::shared_ptr<varnok::net::NetRequest> makeRequest(HCCallHandle call);
  // Forgets every kept failure (a caller that asks for fresh tokens does it first).
  static void clearRequestFailureCache();

  // The identity service's sign-in authorization address, whose failures are diagnosed in the
  // log; a build setting.
  static std::string sisuAuthorizeUrl();
  static void setSisuAuthorizeUrlForTesting(std::string url);

 private:
  // Marks `request` to stop when requests are stopping, else keeps it to stop later.
  void track(const std::shared_ptr<varnok::net::NetRequest>& request);

  varnok::net::NetQueue& queue_;
  std::mutex requestsMutex_;
  bool stopping_ = false;                                        // guarded by requestsMutex_
  std::vector<std::weak_ptr<varnok::net::NetRequest>> running_;  // guarded by requestsMutex_
};

}  // namespace io
