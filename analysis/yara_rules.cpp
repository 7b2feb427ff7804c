#include "analysis/yara_rules.h"

#include <yara.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/safe_files.h"
#include "platform/system.h"

namespace tessivar {

namespace {

// A rules file larger than this is no rules file.
constexpr size_t kMaxRulesFileBytes = size_t{256} << 20;

bool InitializeLibrary() {
  // Once for the process, never finalized: rules and scans may live until the end.
  static const bool initialized = yr_initialize() == ERROR_SUCCESS;
  return initialized;
}

// ---- compiling ----

bool HasRulesExtension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".yar" || ext == ".yara";
}

// The files a path stands for; false with `error` set when it can't be read or a folder has none.
// Only regular files and folders: a FIFO would hold the scan's start for good, a device fill memory.
bool RuleFiles(const std::string& path, std::vector<std::string>& files, std::string& error) {
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code) return error = path + ": " + ErrorText(code.value()), false;
  if (std::filesystem::is_regular_file(status)) {
    files.push_back(path);
    return true;
  }
  if (!std::filesystem::is_directory(status)) return error = path + ": not a regular file", false;
  std::vector<std::string> found;
  for (std::filesystem::directory_iterator it(path, code), end; !code && it != end; it.increment(code)) {
    std::error_code ignored;
    if (HasRulesExtension(it->path()) && it->is_regular_file(ignored)) found.push_back(it->path().string());
  }
  if (code) return error = path + ": " + ErrorText(code.value()), false;
  if (found.empty()) return error = "no rules in " + path + " (no .yar or .yara files)", false;
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

void OnCompilerMessage(int level, const char* file, int line, const YR_RULE*, const char* message, void* user) {
  auto* first_error = static_cast<std::string*>(user);
  if (level != YARA_ERROR_LEVEL_ERROR || !first_error->empty()) return;
  *first_error = std::string(file ? file : "rules") + ":" + std::to_string(line) + ": " + (message ? message : "");
}

struct CompilerDeleter {
  void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
};

// ---- matching ----

// Reads until `want` bytes or the end; -1 on a failed read.
int64_t ReadFully(StreamReader& reader, unsigned char* out, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = reader.Read(out + got, want - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

// One walk over the content, one block at a time, each block served once and in order. A stream
// that fits one block is one block, as the yara program sees a file. A longer one goes in blocks
// that each repeat the last `overlap` bytes of the one before, so a string lying across an edge
// is still found whole; libyara counts a match at the same offset once, and the hash and math
// modules read each offset from the first block that holds it.
class BlockCursor {
 public:
  BlockCursor(uint64_t limit, int64_t size_hint, YaraBlocks blocks) : limit_(limit), blocks_(blocks) {
    blocks_.overlap = std::min(blocks_.overlap, blocks_.block_bytes / 2);
    // A stream listed shorter than a block needs no more than its size (and one byte to see the end).
    uint64_t expected = size_hint >= 0 ? static_cast<uint64_t>(size_hint) + 1 : kFirstCapacity;
    capacity_ = static_cast<size_t>(std::clamp<uint64_t>(std::min(expected, limit_ + 1), 1, blocks_.block_bytes));
  }

  // Moves to the next block (the first, on the first call). False at the end or on a failed read,
  // leaving the block it was on as it was.
  bool Step(StreamReader& reader) {
    if (at_end_ || failed_) return false;
    size_t keep = 0;
    if (started_) {
      keep = std::min(blocks_.overlap, length_);
      std::memmove(bytes_.data(), bytes_.data() + length_ - keep, keep);
      base_ += length_ - keep;
      length_ = keep;
      if (lookahead_) bytes_[length_++] = *lookahead_, lookahead_.reset();
    }
    started_ = true;
    // Fill the block, growing it (up to a whole block) while the stream goes on.
    for (;;) {
      if (length_ == capacity_ && capacity_ < blocks_.block_bytes)
        capacity_ = static_cast<size_t>(std::min<uint64_t>(uint64_t{capacity_} * 2, blocks_.block_bytes));
      if (bytes_.size() < capacity_) bytes_.resize(capacity_);
      size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_ - length_, limit_ - consumed_));
      if (want == 0) break;
      int64_t got = ReadFully(reader, bytes_.data() + length_, want);
      if (got < 0) return failed_ = true, false;
      length_ += static_cast<size_t>(got);
      consumed_ += static_cast<uint64_t>(got);
      if (static_cast<size_t>(got) < want) return at_end_ = true, true;
      if (length_ == blocks_.block_bytes) break;
    }
    if (consumed_ >= limit_) return at_end_ = true, true;
    // A full block: one byte more tells whether another follows.
    unsigned char next = 0;
    int64_t got = ReadFully(reader, &next, 1);
    if (got < 0) return failed_ = true, false;
    if (got == 0) return at_end_ = true, true;
    lookahead_ = next;
    ++consumed_;
    return true;
  }

  void Describe(YR_MEMORY_BLOCK& block) const {
    block.base = base_;
    block.size = length_;
    block.context = const_cast<unsigned char*>(bytes_.data());
  }
  bool single_block() const { return at_end_ && base_ == 0; }
  uint64_t consumed() const { return consumed_; }
  bool failed() const { return failed_; }
  bool reached_limit() const { return consumed_ >= limit_; }

 private:
  static constexpr uint64_t kFirstCapacity = 64 << 10;
  uint64_t limit_;
  YaraBlocks blocks_;
  size_t capacity_;
  std::vector<unsigned char> bytes_;
  size_t length_ = 0;
  uint64_t base_ = 0;
  uint64_t consumed_ = 0;
  std::optional<unsigned char> lookahead_;
  bool started_ = false, at_end_ = false, failed_ = false;
};

// What the block iterator works on. The first walk reads the content once, through the caller's
// reader. A condition or a module may walk the blocks again from the first: a content of one
// block is served again from memory, a longer one is read again from its start through `reopen`.
struct ScanState {
  ScanState(StreamReader& reader, const std::function<std::unique_ptr<StreamReader>()>& reopen, uint64_t limit,
            int64_t size_hint, YaraBlocks blocks)
      : first_reader(reader), reopen(reopen), main(limit, size_hint, blocks), limit(limit), size_hint(size_hint),
        blocks(blocks) {}

  StreamReader& first_reader;
  const std::function<std::unique_ptr<StreamReader>()>& reopen;
  BlockCursor main;
  uint64_t limit;
  int64_t size_hint;
  YaraBlocks blocks;
  bool first_started = false;
  bool first_walk = true;           // the walk at hand is the first one
  bool again_from_memory = false;   // a later walk serves `main`'s one block
  std::unique_ptr<StreamReader> again_reader;
  std::optional<BlockCursor> again;
  bool read_failed = false;
  YR_MEMORY_BLOCK block{};
  std::vector<YaraMatch> matches;
};

const uint8_t* FetchBlock(YR_MEMORY_BLOCK* block) { return static_cast<const uint8_t*>(block->context); }

// A read that failed: libyara is told, so the scan of this stream says it could not finish.
YR_MEMORY_BLOCK* FailedRead(YR_MEMORY_BLOCK_ITERATOR* iterator, ScanState* state) {
  state->read_failed = true;
  iterator->last_error = ERROR_COULD_NOT_READ_FILE;
  return nullptr;
}

YR_MEMORY_BLOCK* Serve(YR_MEMORY_BLOCK_ITERATOR* iterator, ScanState* state, BlockCursor& cursor, StreamReader& reader) {
  if (!cursor.Step(reader)) return cursor.failed() ? FailedRead(iterator, state) : nullptr;
  cursor.Describe(state->block);
  return &state->block;
}

YR_MEMORY_BLOCK* FirstBlock(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  auto* state = static_cast<ScanState*>(iterator->context);
  if (state->first_walk) {
    if (!state->first_started) {
      state->first_started = true;
      return Serve(iterator, state, state->main, state->first_reader);
    }
    // The first walk is over: from here on every walk starts again.
    state->first_walk = false;
    state->again_from_memory = state->main.single_block();
  }
  if (state->again_from_memory) {
    state->main.Describe(state->block);
    return &state->block;
  }
  state->again.reset();
  state->again_reader = state->reopen ? state->reopen() : nullptr;
  if (!state->again_reader) return FailedRead(iterator, state);
  state->again.emplace(state->limit, state->size_hint, state->blocks);
  return Serve(iterator, state, *state->again, *state->again_reader);
}

YR_MEMORY_BLOCK* NextBlock(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  auto* state = static_cast<ScanState*>(iterator->context);
  if (state->first_walk) return Serve(iterator, state, state->main, state->first_reader);
  if (state->again_from_memory || !state->again) return nullptr;
  return Serve(iterator, state, *state->again, *state->again_reader);
}

uint64_t ContentSize(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  auto* state = static_cast<ScanState*>(iterator->context);
  uint64_t seen = state->main.consumed();
  // Cut at the limit, the stream is as long as it was listed, if that is longer.
  if (state->main.reached_limit() && state->size_hint > 0 && static_cast<uint64_t>(state->size_hint) > seen)
    return static_cast<uint64_t>(state->size_hint);
  return seen;
}

ThreatLevel LevelOf(const YR_RULE* rule) {
  const YR_META* meta;
  yr_rule_metas_foreach(rule, meta) {
    if (meta->type != META_TYPE_STRING || std::strcmp(meta->identifier, "tessivar_level") != 0) continue;
    std::string value = meta->string ? meta->string : "";
    for (char& c : value)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (value == "suspicious") return ThreatLevel::kSuspicious;
    if (value == "need analysis") return ThreatLevel::kNeedAnalysis;
  }
  return ThreatLevel::kDangerous;
}

int OnScanMessage(YR_SCAN_CONTEXT*, int message, void* data, void* user) {
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    auto* state = static_cast<ScanState*>(user);
    const auto* rule = static_cast<const YR_RULE*>(data);
    state->matches.push_back({rule->identifier, LevelOf(rule)});
  }
  return CALLBACK_CONTINUE;
}

std::string ScanErrorText(int code) {
  switch (code) {
    case ERROR_INSUFFICIENT_MEMORY: return "out of memory";
    case ERROR_TOO_MANY_MATCHES: return "a string matched too many times";
    case ERROR_EXEC_STACK_OVERFLOW: return "a condition ran out of stack";
    case ERROR_TOO_MANY_RE_FIBERS: return "a regular expression is too complex";
    default: return "libyara error " + std::to_string(code);
  }
}

}  // namespace

std::shared_ptr<const YaraRules> YaraRules::Compile(const std::vector<std::string>& paths, std::string* error) {
  std::string why;
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (!InitializeLibrary()) return fail("libyara could not be initialized");
  std::vector<std::string> files;
  for (const auto& path : paths)
    if (!RuleFiles(path, files, why)) return fail(why);

  YR_COMPILER* raw = nullptr;
  if (yr_compiler_create(&raw) != ERROR_SUCCESS) return fail("libyara could not make a compiler");
  std::unique_ptr<YR_COMPILER, CompilerDeleter> compiler(raw);
  std::string first_error;
  yr_compiler_set_callback(compiler.get(), OnCompilerMessage, &first_error);
  for (const auto& file : files) {
    // Read through the check that it is still a regular file; libyara gets the text under the
    // file's name, which its includes are found beside.
    std::string text;
    errno = 0;
    if (!ReadWholeFile(file, text, kMaxRulesFileBytes))
      return fail(file + ": " + (errno == EINVAL || errno == 0 ? "not a regular file or too large" : ErrorText(errno)));
    if (text.empty()) continue;
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream) return fail(file + ": " + ErrorText(errno));
    int errors = yr_compiler_add_file(compiler.get(), stream, nullptr, file.c_str());
    std::fclose(stream);
    if (errors > 0) return fail(first_error.empty() ? file + ": the rules do not compile" : first_error);
  }
  YR_RULES* rules = nullptr;
  if (yr_compiler_get_rules(compiler.get(), &rules) != ERROR_SUCCESS) return fail("libyara could not build the rules");
  auto compiled = std::shared_ptr<const YaraRules>(new YaraRules(rules));
  // Rules that hold nothing would hunt silently for nothing.
  const YR_RULE* rule;
  size_t count = 0;
  yr_rules_foreach(rules, rule) ++count;
  if (count == 0) {
    std::string names;
    for (const auto& path : paths) names += (names.empty() ? "" : ", ") + path;
    return fail("no rules in " + names);
  }
  return compiled;
}

YaraRules::~YaraRules() { yr_rules_destroy(rules_); }

YaraScan YaraRules::Match(StreamReader& reader, const std::function<std::unique_ptr<StreamReader>()>& reopen,
                          uint64_t limit, int timeout_seconds, int64_t size_hint, YaraBlocks blocks) const {
  ScanState state(reader, reopen, limit, size_hint, blocks);
  state.block.fetch_data = FetchBlock;
  YR_MEMORY_BLOCK_ITERATOR iterator{};
  iterator.context = &state;
  iterator.first = FirstBlock;
  iterator.next = NextBlock;
  iterator.file_size = ContentSize;
  iterator.last_error = ERROR_SUCCESS;
  // Our blocks are plain memory: no signal handlers are needed around them.
  int flags = SCAN_FLAGS_REPORT_RULES_MATCHING | SCAN_FLAGS_NO_TRYCATCH;
  int result = yr_rules_scan_mem_blocks(rules_, &iterator, flags, OnScanMessage, &state, std::max(timeout_seconds, 0));

  YaraScan scan;
  scan.bytes = state.main.consumed();
  scan.reached_limit = state.main.reached_limit();
  if (result == ERROR_SUCCESS) {
    scan.matches = std::move(state.matches);
  } else if (result == ERROR_SCAN_TIMEOUT) {
    scan.timed_out = true;
  } else if (state.read_failed) {
    scan.read_failed = true;
  } else {
    scan.error = ScanErrorText(result);
  }
  return scan;
}

}  // namespace tessivar
