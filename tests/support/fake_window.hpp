#pragma once
// A window that records what the core asked of it, in order.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace corvane::testing {

class FakeWindow final : public Window {
 public:
  struct Request {
    std::string kind;    // "emit", "eval", "close", "show", "focus", "load"
    std::string name;    // event name
    std::string detail;  // payload text or script
    bool operator==(const Request&) const = default;
  };

  // Windows that share a journal record into it too, so the order across windows shows.
  struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;  // "<label> <kind> <name> <detail>"
    std::vector<std::string> snapshot() {
      std::lock_guard guard(mutex);
      return entries;
    }
  };

  explicit FakeWindow(std::string label, std::shared_ptr<Journal> journal = nullptr)
      : label_(std::move(label)), journal_(std::move(journal)) {}
  std::string label() const override { return label_; }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    record({"emit", event, payload.is_string() ? payload.get<std::string>() : payload.dump()});
  }
  void eval(const std::string& script) override { record({"eval", "", script}); }
  void close() override { record({"close", "", ""}); }
  void show() override { record({"show", "", ""}); }
  void focus() override { record({"focus", "", ""}); }
  void load_embedded_page(const std::string& page) override { record({"load", "", page}); }
  void wait_for_page(std::chrono::milliseconds) override {}

  std::vector<Request> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& request : requests())
      if (request.kind == "eval") out.push_back(request.detail);
    return out;
  }

 private:
  void record(Request request) {
    if (journal_) {
      std::lock_guard guard(journal_->mutex);
      std::string entry = label_ + " " + request.kind;
      if (!request.name.empty()) entry += " " + request.name;
      if (!request.detail.empty()) entry += " " + request.detail;
      journal_->entries.push_back(std::move(entry));
    }
    std::lock_guard guard(mutex_);
    requests_.push_back(std::move(request));
  }
  std::string label_;
  std::shared_ptr<Journal> journal_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace corvane::testing
