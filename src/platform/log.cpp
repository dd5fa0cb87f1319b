/*
 * Every line is written under one process-wide mutex, so lines from different threads never
 * interleave. When a sink is set, it receives the stream and the line instead. Otherwise the line
 * and its line feed go out in a single fwrite and are flushed at once.
 */
#include "platform/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace corvane::log {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

Sink& sink() {
  static Sink s;
  return s;
}

void write(Stream stream, std::string_view line) {
  std::lock_guard guard(lock());
  if (sink()) {
    sink()(stream, line);
    return;
  }
  std::FILE* file = stream == Stream::out ? stdout : stderr;
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

}  // namespace

void out(std::string_view line) {
  write(Stream::out, line);
}
void err(std::string_view line) {
  write(Stream::err, line);
}

void flush() {
  std::lock_guard guard(lock());
  std::fflush(stdout);
  std::fflush(stderr);
}

void set_sink(Sink s) {
  std::lock_guard guard(lock());
  sink() = std::move(s);
}

}  // namespace corvane::log
