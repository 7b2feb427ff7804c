#pragma once
// One HTTP GET through libcurl, its body read into a bounded buffer.

#include <cstddef>
#include <string>

namespace tessivar {

struct HttpGetOptions {
  std::string user_agent;
  long connect_timeout_ms = 10000;
  // Whole transfer; a server that accepts and then never answers ends here.
  long total_timeout_ms = 30000;
  bool bypass_caches = true;  // ask that no cached copy be used
};

// GETs `url` (http or https only). The body goes into `body`, at most `capacity - 1` bytes: the
// chunk that would pass that is dropped and the reading stops there. Bytes read before any stop
// are kept. False, with `body` empty, when no response could be had; the status code is not
// looked at.
bool HttpGetBody(const std::string& url, size_t capacity, const HttpGetOptions& options, std::string& body);

}  // namespace tessivar
