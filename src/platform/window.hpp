#pragma once
// What the core may ask of a window. The desktop shell implements it on the toolkit's main
// thread; tests implement it with a recorder. Requests made from another thread are carried
// to the main thread in the order they were made, and never waited for.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Delivers `event` with `payload` to every admitted page, in every window, listening for it
  // right now; the listeners see this window as the sender.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  // Queues `script` to the window's page; the outcome is not reported.
  virtual void eval(const std::string& script) = 0;
  virtual void close() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // Replaces whatever document the window shows with one of the shell's own pages, given by
  // its path and query ("stopped.html?lang=fr"): a load of the shell's, not the page's.
  virtual void load_embedded_page(const std::string& page) = 0;
  // Blocks the calling thread (never the main one) until the window's first page has loaded
  // and registered its listeners, or `limit` has passed. Events sent before then are lost.
  virtual void wait_for_page(std::chrono::milliseconds limit) = 0;
};

using WindowHandle = std::shared_ptr<Window>;

}  // namespace corvane
