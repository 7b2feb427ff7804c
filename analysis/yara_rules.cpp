#include "analysis/yara_rules.h"

#include <yara.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/system.h"

namespace tessivar {

namespace {

// The content goes to libyara in blocks of this size. Each block repeats the last bytes of the one
// before it, so that a string lying across two blocks is still found whole in the second; libyara
// counts a match at the same offset once. Its regular expressions and hex strings never reach
// further than 4 KiB from where they start, and no text string of a real rule comes near 64 KiB.
constexpr size_t kBlockSize = 1 << 20;
constexpr size_t kOverlap = 64 << 10;
// The smallest buffer: a short stream needs no more than its size, a grown one still moves on.
constexpr size_t kMinBlockSize = 4096;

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
bool RuleFiles(const std::string& path, std::vector<std::string>& files, std::string& error) {
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code) return error = path + ": " + ErrorText(code.value()), false;
  if (!std::filesystem::is_directory(status)) {
    files.push_back(path);
    return true;
  }
  std::vector<std::string> found;
  for (std::filesystem::directory_iterator it(path, code), end; !code && it != end; it.increment(code)) {
    std::error_code ignored;
    if (HasRulesExtension(it->path()) && it->is_regular_file(ignored)) found.push_back(it->path().string());
  }
  if (code) return error = path + ": " + ErrorText(code.value()), false;
  if (found.empty()) return error = path + ": no .yar or .yara files", false;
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

// One pass over the content in overlapping blocks.
class BlockCursor {
 public:
  BlockCursor(uint64_t limit, int64_t size_hint) : limit_(limit) {
    capacity_ = kBlockSize;
    if (size_hint >= 0 && static_cast<uint64_t>(size_hint) < kBlockSize)
      capacity_ = std::max(kMinBlockSize, static_cast<size_t>(size_hint) + 1);
    bytes_ = std::make_unique<unsigned char[]>(capacity_);
  }

  void Restart(StreamReader* reader) {
    reader_ = reader;
    length_ = 0;
    base_ = consumed_ = 0;
    started_ = at_end_ = failed_ = false;
  }

  // Moves to the next block (the first, on the first call). False at the end or on a failed read.
  bool Step() {
    if (!reader_ || (started_ && at_end_)) return false;
    if (started_ && capacity_ < kBlockSize) {
      // Longer than it was listed (it grew): full blocks from here on, with their full overlap.
      auto bigger = std::make_unique<unsigned char[]>(kBlockSize);
      std::memcpy(bigger.get(), bytes_.get(), length_);
      bytes_ = std::move(bigger);
      capacity_ = kBlockSize;
    }
    size_t keep = 0;
    if (started_) {
      keep = std::min({kOverlap, length_, capacity_ / 2});
      std::memmove(bytes_.get(), bytes_.get() + length_ - keep, keep);
      base_ += length_ - keep;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_ - keep, limit_ - consumed_));
    int64_t got = ReadFully(*reader_, bytes_.get() + keep, want);
    if (got < 0) {
      failed_ = at_end_ = true;
      return false;
    }
    consumed_ += static_cast<uint64_t>(got);
    at_end_ = static_cast<size_t>(got) < want || consumed_ >= limit_;
    // The buffer always describes itself: after a step that found nothing new, the kept tail.
    length_ = keep + static_cast<size_t>(got);
    // A block made only of repeated bytes brings nothing new; the first may be empty.
    if (started_ && got == 0) return false;
    started_ = true;
    return true;
  }

  void Describe(YR_MEMORY_BLOCK& block) const {
    block.base = base_;
    block.size = length_;
    block.context = bytes_.get();
  }
  bool OnFirstBlock() const { return started_ && base_ == 0; }
  bool PastFirstBlock() const { return started_ && base_ > 0; }
  bool more() const { return !at_end_; }
  const unsigned char* data() const { return bytes_.get(); }
  size_t length() const { return length_; }
  uint64_t consumed() const { return consumed_; }
  bool failed() const { return failed_; }
  bool reached_limit() const { return consumed_ >= limit_; }

 private:
  StreamReader* reader_ = nullptr;
  uint64_t limit_;
  size_t capacity_;
  std::unique_ptr<unsigned char[]> bytes_;
  size_t length_ = 0;
  uint64_t base_ = 0;
  uint64_t consumed_ = 0;
  bool started_ = false, at_end_ = false, failed_ = false;
};

// What the block iterator works on. The first pass reads the content once; afterwards a rule's
// condition may walk the blocks again: the first from a copy, the rest by reading once more.
struct ScanState {
  ScanState(StreamReader& reader, const std::function<std::unique_ptr<StreamReader>()>& reopen, uint64_t limit,
            int64_t size_hint)
      : reopen(reopen), main(limit, size_hint), limit(limit), size_hint(size_hint) {
    main.Restart(&reader);
  }

  const std::function<std::unique_ptr<StreamReader>()>& reopen;
  BlockCursor main;
  uint64_t limit;
  int64_t size_hint;
  bool main_done = false;
  std::vector<unsigned char> first_block;  // kept once the first pass has moved past it
  bool first_saved = false;
  std::unique_ptr<StreamReader> again_reader;
  std::unique_ptr<BlockCursor> again;
  bool again_fresh = false;  // the next step of `again` is past the first block
  bool again_kept = false;   // the next step may first offer the block `again` holds
  YR_MEMORY_BLOCK block{};
  std::vector<YaraMatch> matches;
};

const uint8_t* FetchBlock(YR_MEMORY_BLOCK* block) { return static_cast<const uint8_t*>(block->context); }

// A read that failed: libyara is told, so the scan of this stream says it could not finish.
YR_MEMORY_BLOCK* FailedRead(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  iterator->last_error = ERROR_COULD_NOT_READ_FILE;
  return nullptr;
}

// The next block of the first pass; none at its end or after a failed read, which libyara is told.
YR_MEMORY_BLOCK* StepFirstPass(YR_MEMORY_BLOCK_ITERATOR* iterator, ScanState* state) {
  if (!state->main.Step()) {
    state->main_done = true;
    return state->main.failed() ? FailedRead(iterator) : nullptr;
  }
  state->main.Describe(state->block);
  return &state->block;
}

YR_MEMORY_BLOCK* FirstBlock(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  auto* state = static_cast<ScanState*>(iterator->context);
  if (!state->main_done) {
    return StepFirstPass(iterator, state);
  }
  // A condition reads at an offset: the first block again, from memory.
  state->again_fresh = true;
  state->again_kept = state->again && state->again->PastFirstBlock();
  if (state->first_saved) {
    state->block.base = 0;
    state->block.size = state->first_block.size();
    state->block.context = state->first_block.data();
  } else {
    state->block.base = 0;
    state->block.size = state->main.length();
    state->block.context = const_cast<unsigned char*>(state->main.data());
  }
  return &state->block;
}

YR_MEMORY_BLOCK* NextBlock(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  auto* state = static_cast<ScanState*>(iterator->context);
  if (!state->main_done) {
    if (!state->main.more()) {
      state->main_done = true;
      return nullptr;
    }
    if (state->main.OnFirstBlock() && !state->first_saved) {
      state->first_block.assign(state->main.data(), state->main.data() + state->main.length());
      state->first_saved = true;
    }
    return StepFirstPass(iterator, state);
  }
  // Past the first block after the first pass: read the content again from its start.
  if (!state->first_saved) return nullptr;  // there was only the one block
  if (state->again_kept) {
    // The block the last walk ended on: a loop over offsets mostly asks for it again.
    state->again_kept = false;
    state->again->Describe(state->block);
    return &state->block;
  }
  if (state->again_fresh) {
    state->again_fresh = false;
    state->again_reader = state->reopen ? state->reopen() : nullptr;
    if (!state->again_reader) return FailedRead(iterator);
    if (!state->again) state->again = std::make_unique<BlockCursor>(state->limit, state->size_hint);
    state->again->Restart(state->again_reader.get());
    if (!state->again->Step()) return state->again->failed() ? FailedRead(iterator) : nullptr;  // the first block, already served
  }
  if (!state->again || !state->again->Step())
    return state->again && state->again->failed() ? FailedRead(iterator) : nullptr;
  state->again->Describe(state->block);
  return &state->block;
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
    FILE* stream = std::fopen(file.c_str(), "r");
    if (!stream) return fail(file + ": " + ErrorText(errno));
    int errors = yr_compiler_add_file(compiler.get(), stream, nullptr, file.c_str());
    std::fclose(stream);
    if (errors > 0) return fail(first_error.empty() ? file + ": the rules do not compile" : first_error);
  }
  YR_RULES* rules = nullptr;
  if (yr_compiler_get_rules(compiler.get(), &rules) != ERROR_SUCCESS) return fail("libyara could not build the rules");
  return std::shared_ptr<const YaraRules>(new YaraRules(rules));
}

YaraRules::~YaraRules() { yr_rules_destroy(rules_); }

YaraScan YaraRules::Match(StreamReader& reader, const std::function<std::unique_ptr<StreamReader>()>& reopen,
                          uint64_t limit, int timeout_seconds, int64_t size_hint) const {
  ScanState state(reader, reopen, limit, size_hint);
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
  } else if (state.main.failed()) {
    scan.read_failed = true;
  } else {
    scan.error = ScanErrorText(result);
  }
  return scan;
}

}  // namespace tessivar
