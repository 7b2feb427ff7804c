#include "cli/usage.h"

#include <iostream>

#include "cli/commands.h"
#include "cli/terminal.h"

namespace tessivar::cli {

namespace {

// What each option that takes a value needs, for the error when the value is missing.
struct ValueNeed {
  const char* option;
  const char* need;
};
constexpr ValueNeed kValueNeeds[] = {
    {"--config", "a folder"}, {"--image", "an image file or device"},
    {"--report", "a file name"}, {"--threads", "a number"}};

}  // namespace

int UsageError(const std::string& command, const std::string& message) {
  std::cerr << "tessivar-cli" << (command.empty() ? "" : " " + command) << ": " << ShowableText(message) << "\n";
  return 2;
}

std::string ParseErrorMessage(const CLI::ParseError& error, const CLI::App& refusing) {
  std::string message = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    // "--image: ..." names the option; a value was missing, or the option came twice.
    std::string name = message.substr(0, message.find(':'));
    const CLI::Option* option = refusing.get_option_no_throw(name);
    if (option && option->count() > 1) return name + " is given more than once";
    for (const auto& v : kValueNeeds)
      if (name == v.option) return name + " needs " + v.need;
  }
  return message;
}

std::optional<std::string> FirstLeftOver(const CLI::App& app) {
  if (app.remaining_size() == 0) return std::nullopt;
  // remaining() also holds the "--" that ended the options: skip it, unless it is all there is.
  for (const std::string& left : app.remaining())
    if (left != "--") return left;
  return "--";
}

bool LooksLikeOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

}  // namespace tessivar::cli
