#pragma once
// Plain log lines: one line per call, flushed at once, no timestamps or levels.
#include <functional>
#include <string_view>

namespace corvane::log {

enum class Stream { out, err };

// Writes `line` and a line feed to standard output.
void out(std::string_view line);
// Writes `line` and a line feed to standard error.
void err(std::string_view line);
// Flushes both streams (used before the process ends on purpose).
void flush();

// Tests capture what would be written; an empty sink restores the real streams.
using Sink = std::function<void(Stream, std::string_view line)>;
void set_sink(Sink sink);

}  // namespace corvane::log
