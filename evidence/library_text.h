#pragma once
// What the evidence libraries (libewf, libvhdi, libvmdk, libvshadow) share: an error object whose
// text is printed into a buffer and which is then freed, and GUIDs stored little-endian.

#include <cstdint>
#include <string>

namespace tessivar::evidence {

// The library's text for `error`, which is freed: the first of its stacked lines, the one that
// says what failed; "unknown error" without one.
template <typename Error, typename Sprint, typename Free>
std::string TakeText(Error*& error, Sprint sprint, Free free_error) {
  if (!error) return "unknown error";
  char text[1024] = {};
  sprint(error, text, sizeof text);
  free_error(&error);
  error = nullptr;
  std::string out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  size_t newline = out.find('\n');
  return newline == std::string::npos ? out : out.substr(0, newline);
}

// A GUID as Windows stores it (the first three fields little-endian) in its usual text form,
// upper case ("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") or lower case.
std::string GuidText(const unsigned char* guid, bool lower_case = false);

}  // namespace tessivar::evidence
