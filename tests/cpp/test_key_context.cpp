// Key files, the per-thread key context and encryption generator, and the key set check.
//
// The binary runs in a scratch directory. Its key set is made once, by two copies of this
// binary started together (run with --key-context-child): one generates it, the other must
// wait for it and load it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keys/key_check.h"
#include "keys/key_context.h"
#include "keys/key_files.h"
#include "runtime/fatal_error.h"
#include "scratch_dir.h"

using namespace molvar;
namespace fs = std::filesystem;

namespace {

// Standard output of the process that makes the whole set: each key is generated in turn, and the
// PRNG is set up after the secret keys and bootstrap key, before the two keyswitching keys.
const char* const kGeneratedOutput =
    "Generating keys...1\nGenerating lwe_sk...\nGenerating glwe_sk...\nGenerating bit_lwe_sk...\n"
    "Generating multi_bit_bsk...\nInitializing PRNG...\nGenerating KSK...\nGenerating PKSK...\n"
    "Done.\n";
// Standard output of a process that finds all six files: every key is loaded and there is no PRNG
// line, which otherwise first appears when the encryption generator is borrowed.
const char* const kLoadedOutput =
    "Generating keys...1\nloading lwe_sk...\nloading glwe_sk...\nloading bit_lwe_sk...\n"
    "loading multi_bit_bsk...\nloading KSK...\nloading PKSK...\nDone.\n";

// One file of the full key set: its name, its exact size in bytes, and whether only its owner may
// read it.
struct KeyFileInfo {
  const char* name;
  std::uintmax_t size;
  bool secret;
};
// The six files in the order the tests index them, with the three secret keys first; the generated
// files are compared with these sizes byte for byte.
const KeyFileInfo kKeyFiles[] = {
    {"small_lwe_sk_16.bin", 6912, true},   {"glwe_sk_16.bin", 16400, true},
    {"big_lwe_sk_16.bin", 16392, true},    {"mb_bsk_16.bin", 113170432, false},
    {"ksk_16.bin", 70778936, false},       {"pksk_16.bin", 67108928, false},
};

mode_t current_umask() {
  // umask can only be read by setting it, so the old mask is put straight back; each expected mode
  // is the requested one minus this mask.
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type.
  return st.st_mode & 07777;
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  // A set compares names regardless of directory order, and it includes dotfiles such as the lock.
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void on_new_thread(const std::function<void()>& f) {
  // Per-thread values made inside f are destroyed when the thread ends, before this function
  // returns.
  std::thread t(f);
  t.join();
}

// What f prints on standard output.
std::string printed_by(const std::function<void()>& f) {
  // Only what f writes to standard output is captured, and the capture cannot be nested.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Works in a subdirectory of the scratch directory for the lifetime of the object.
class InDirectory {
 public:
  // Changes the current directory of the whole process, so relative paths such as ./keys resolve
  // inside the subdirectory; nested objects restore the directories in reverse order.
  explicit InDirectory(const std::string& name) : old_(fs::current_path()) {
    fs::create_directories(name);
    fs::current_path(name);
  }
  ~InDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Folds each byte into h by exclusive or and then multiplication, wrapping modulo 2^64.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Identifies a key set: the secret keys and the start of every evaluation key.
std::uint64_t fingerprint(const KeyContext& c) {
  // The secret keys are hashed whole, at their word counts times 8 bytes, but each evaluation key
  // only by its first 4096 * 8 bytes rather than its full size.
  std::uint64_t h = 0xcbf29ce484222325ull;
  h = fnv(h, c.small_lwe_secret_key.data.data(), c.small_lwe_secret_key.data.size() * 8);
  h = fnv(h, c.glwe_secret_key.data.data(), c.glwe_secret_key.data.size() * 8);
  h = fnv(h, c.fourier_bootstrap_key.data.get(), 4096 * 8);
  h = fnv(h, c.keyswitch_key.data.data(), 4096 * 8);
  h = fnv(h, c.packing_keyswitch_key.data.data(), 4096 * 8);
  return h;
}

int child_main() {
  try {
    // Loads the set from ./keys, or generates it when it is absent; the parent compares everything
    // from "fingerprint " on between the two processes.
    const KeyContext& c = key_context();
    // The key set's own fingerprint must come out the same in both processes too.
    std::printf("fingerprint %016llx %016llx\n", static_cast<unsigned long long>(fingerprint(c)),
                static_cast<unsigned long long>(c.fingerprint));
    return 0;
  } catch (const FatalError& e) {
    // The error goes to standard output because the parent reads only the pipe, so it shows up in
    // the child's output.
    std::printf("fatal error: %s\n", e.what());
    return 1;
  }
}

std::string self_path() {
  char buf[4096];
  // readlink adds no terminating zero, so the returned length bounds the string; on failure the
  // path is empty.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text of the parameter set.

TEST(ParametersText, FloatsInShortestPlainDecimal) {
  const struct {
    double v;
    std::string text;
  } cases[] = {
      {2.154850045818961e-06, "0.000002154850045818961"},
      {2.845267479601915e-15, "0.000000000000002845267479601915"},
      {0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {123.25, "123.25"},
      {1e20, "100000000000000000000"},
      {1.2345e-7, "0.00000012345"},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  // Each text must also parse back to exactly the same double, so the plain decimal loses nothing;
  // 5e-324 is the smallest positive subnormal.
  for (const auto& c : cases) {
    const std::string s = format_float(c.v);
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), c.v) << s;
  }
  EXPECT_EQ(noise_text(fhe::NoiseDistribution::gaussian(0.5)), "Gaussian(\xC2\xB5=0,sigma=0.5)");
  fhe::NoiseDistribution t;
  // A TUniform distribution prints only the exponent of its bound.
  t.kind = fhe::NoiseDistribution::Kind::TUniform;
  t.bound_log2 = 17;
  EXPECT_EQ(noise_text(t), "TUniform(17)");
}

// ---------------------------------------------------------------------------------------
// Key files, with small keys.

namespace {
fhe::LweSecretKey small_key(std::size_t n, fhe::u64 first) {
  fhe::LweSecretKey k;
  // n coefficients of 1 with a chosen first one, so keys that differ in length or in their first
  // value compare unequal.
  k.data.assign(n, 1);
  k.data[0] = first;
  return k;
}
fhe::LweKeyswitchKey small_ksk(std::size_t words) {
  fhe::LweKeyswitchKey k;
  // Every word is 7 and the other fields are fixed, so a read-back only needs to compare data.
  k.data.assign(words, 7);
  k.base_log = 3;
  k.level_count = 1;
  k.output_lwe_size = 2;
  return k;
}
}  // namespace

TEST(KeyFiles, WriteThenReadBackWithOwnerOnlySecrets) {
  InDirectory here("files-roundtrip");
  const mode_t mask = current_umask();
  const std::string secret = "./keys/small_lwe_sk_16.bin", shared = "./keys/ksk_16.bin";
  const std::string suffix = key_file_suffix(parameter_set());
  // The parameter set's suffix, 16.bin here, is appended to the key's prefix under the key
  // directory.
  EXPECT_EQ(key_file_path(kKeyDirectory, "small_lwe_sk_"), secret);
  EXPECT_EQ(key_file_path(kKeyDirectory, "ksk_"), shared);

  // An empty optional means the write succeeded; only some failures come back as text, while
  // others throw FatalError, as FailedWritesLeaveNoFileBehind shows.
  EXPECT_FALSE(write_key_file(secret, small_key(5, 0)).has_value());
  EXPECT_FALSE(write_key_file(shared, small_ksk(8)).has_value());
  // The key directory is owner-only; secret keys get 0600 and evaluation keys 0666, each reduced
  // by the umask.
  EXPECT_EQ(mode_of("./keys"), 0700u & ~mask);
  EXPECT_EQ(mode_of(secret), 0600u & ~mask);
  EXPECT_EQ(mode_of(shared), 0666u & ~mask);
  EXPECT_EQ(read_key_file<fhe::LweSecretKey>(secret).data, small_key(5, 0).data);
  EXPECT_EQ(read_key_file<fhe::LweKeyswitchKey>(shared).data, small_ksk(8).data);

  // Writing again replaces the content.
  EXPECT_FALSE(write_key_file(secret, small_key(3, 1)).has_value());
  EXPECT_EQ(read_key_file<fhe::LweSecretKey>(secret).data, small_key(3, 1).data);
  EXPECT_EQ(mode_of(secret), 0600u & ~mask);
  // Each file has its digest beside it, with the file's access.
  EXPECT_EQ(mode_of(key_digest_path(secret)), 0600u & ~mask);
  EXPECT_EQ(mode_of(key_digest_path(shared)), 0666u & ~mask);
  // Only the two keys and their digests remain, so rewriting a key leaves no temporary file.
  EXPECT_EQ(entries("./keys"), (std::set<std::string>{"small_lwe_sk_16.bin", "small_lwe_sk_16.bin.digest",
                                                      "ksk_16.bin", "ksk_16.bin.digest"}));
}

TEST(KeyFiles, ExistenceMeansARegularFileAfterLinks) {
  InDirectory here("files-exist");
  fs::create_directories("keys/dir_16.bin");
  std::ofstream("keys/file_16.bin") << "x";
  // A link to a regular file counts as existing; links to a directory or to nothing do not.
  fs::create_symlink("file_16.bin", "keys/link_16.bin");
  fs::create_symlink("missing_16.bin", "keys/dangling_16.bin");
  fs::create_directory_symlink("dir_16.bin", "keys/dirlink_16.bin");
  const struct {
    const char* path;
    bool exists;
  } cases[] = {
      {"./keys/file_16.bin", true},     {"./keys/link_16.bin", true},
      {"./keys/dir_16.bin", false},     {"./keys/dangling_16.bin", false},
      {"./keys/dirlink_16.bin", false}, {"./keys/missing_16.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(key_file_exists(c.path), c.exists) << c.path;
}

TEST(KeyFiles, ReadFailuresNameTheFile) {
  InDirectory here("files-read");
  ASSERT_FALSE(write_key_file("./keys/good_16.bin", small_key(4, 1)).has_value());
  // The 40 bytes of a valid 4-coefficient key are the source of the damaged copies below.
  const auto full = read_whole_file("./keys/good_16.bin");
  std::ofstream("keys/empty_16.bin");
  // Only the first 20 of those bytes, giving a truncated key.
  std::ofstream("keys/cut_16.bin").write(reinterpret_cast<const char*>(full.data.get()), 20);
  std::ofstream trailing("keys/trailing_16.bin");
  trailing.write(reinterpret_cast<const char*>(full.data.get()), static_cast<long>(full.size));
  // 14 extra bytes, which the trailing-bytes message counts.
  trailing << "trailing bytes";
  trailing.close();
  fs::create_directories("keys/dir_16.bin");

  // A limit that no file reaches.
  constexpr std::uint64_t kAny = UINT64_MAX;
  const struct {
    const char* path;
    std::uint64_t limit;
    const char* message;  // the whole message, or its start when it ends in ": "
  } failures[] = {
      {"./keys/none_16.bin", kAny, "Failed to read from file ./keys/none_16.bin: No such file or directory"},
      {"./keys/dir_16.bin", kAny, "Failed to read from file ./keys/dir_16.bin: Is a directory"},
      {"./keys/empty_16.bin", kAny, "Failed to read from file ./keys/empty_16.bin: "},
      {"./keys/cut_16.bin", kAny, "Failed to read from file ./keys/cut_16.bin: "},
      {"./keys/trailing_16.bin", kAny,
       "Failed to read from file ./keys/trailing_16.bin: 14 bytes after the key (40 bytes); remove it so that "
       "it is made again"},
      // Larger than the key it must hold: refused before a byte is read.
      {"./keys/good_16.bin", 39,
       "Failed to read from file ./keys/good_16.bin: the file holds 40 bytes, more than the 39 bytes of its key; "
       "remove it so that it is made again"},
  };
  for (const auto& f : failures) {
    try {
      (void)read_key_file<fhe::LweSecretKey>(f.path, f.limit);
      ADD_FAILURE() << f.path << " was read";
    } catch (const FatalError& e) {
      const std::string want = f.message, got = e.what();
      // Messages ending in ": " are matched by prefix because the reason that follows comes from
      // the reader itself, and that reason must not be empty.
      if (want.ends_with(": "))
        EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << got;
      else
        EXPECT_EQ(got, want);
    }
  }
  // A file at exactly its limit is still read, and it counts as one read in file_reads.
  const std::uint64_t reads = file_reads();
  EXPECT_EQ(read_key_file<fhe::LweSecretKey>("./keys/good_16.bin", 40).data, small_key(4, 1).data);
  EXPECT_EQ(file_reads(), reads + 1);
}

TEST(KeyFiles, FailedWritesLeaveNoFileBehind) {
  InDirectory here("files-write");
  const std::string path = "./keys/ksk_16.bin";
  ASSERT_FALSE(write_key_file(path, small_ksk(8)).has_value());

  // A write that breaks off half way (the file size limit) keeps the old file intact.
  {
    struct sigaction ignore{}, old{};
    // Ignoring SIGXFSZ makes a write beyond RLIMIT_FSIZE fail with EFBIG instead of ending the
    // process.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // A 4096-byte cap is far below the size of a 100000-word key, so the write breaks off part
    // way.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
      (void)write_key_file(path, small_ksk(100000));
    } catch (const FatalError& e) {
      message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(message, "Failed to write to file " + path + ": " + std::strerror(EFBIG));
  }
  // The failed write did not replace the earlier 8-word key.
  EXPECT_EQ(read_key_file<fhe::LweKeyswitchKey>(path).data, small_ksk(8).data);

  // A directory in place of the file.
  fs::create_directories("keys/dir_16.bin");
  try {
    (void)write_key_file("./keys/dir_16.bin", small_ksk(8));
    ADD_FAILURE() << "wrote over a directory";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to write to file ./keys/dir_16.bin: Is a directory");
  }
  // Neither failed write left a partial or temporary file behind.
  EXPECT_EQ(entries("./keys"), (std::set<std::string>{"ksk_16.bin", "ksk_16.bin.digest", "dir_16.bin"}));

  // A key directory that cannot be made is reported, not thrown.
  InDirectory blocked("blocked");
  // A regular file named keys stands where the key directory must be created, so creating it fails
  // with EEXIST.
  std::ofstream("keys") << "not a directory";
  const auto error = write_key_file(path, small_ksk(8));
  ASSERT_TRUE(error.has_value());
  // This failure comes back as error text rather than as a FatalError.
  EXPECT_NE(error->find("File exists"), std::string::npos) << *error;
}

TEST(KeyFiles, GenerationLockIsExclusive) {
  InDirectory here("files-lock");
  // Acquiring the lock also creates the key directory, owner-only.
  KeyGenerationLock held = KeyGenerationLock::acquire(kKeyDirectory);
  ASSERT_TRUE(held.held());
  EXPECT_EQ(mode_of("./keys"), 0700u & ~current_umask());
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    // Blocks until the first holder lets go.
    KeyGenerationLock second = KeyGenerationLock::acquire(kKeyDirectory);
    acquired = second.held();
  });
  // 300 ms gives the thread time to take the lock if the lock did not exclude it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(acquired.load()) << "a second holder got the lock while it was held";
  // Move-assigning an empty lock releases the held one, which lets the waiting thread's acquire
  // return.
  held = KeyGenerationLock();
  other.join();
  EXPECT_TRUE(acquired.load());
}

// ---------------------------------------------------------------------------------------
// The key set of the scratch directory.

class KeyDirectory : public testing::Test {
 protected:
  // The output of one child and its pclose status, which stays -1 until it is set.
  struct Child {
    std::string output;
    int status = -1;
  };
  // Filled once for the whole suite and then read by its tests.
  static inline std::vector<Child> children;

  // Two copies of this binary started together in a directory without keys.
  static void SetUpTestSuite() {
    // The path is quoted for the shell that popen runs.
    const std::string cmd = "'" + self_path() + "' --key-context-child";
    std::fflush(stdout);
    // Both children start before either pipe is read, so they run at the same time and one must
    // wait for the key set the other makes.
    FILE* a = ::popen(cmd.c_str(), "r");
    FILE* b = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(a && b);
    for (FILE* f : {a, b}) {
      Child c;
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) c.output.append(buf, n);
      // pclose returns the wait status, so 0 means the child exited with 0.
      c.status = ::pclose(f);
      children.push_back(c);
    }
  }
};

TEST_F(KeyDirectory, TwoProcessesStartedTogetherEndWithOneKeySet) {
  ASSERT_EQ(children.size(), 2u);
  std::string generated, loaded;
  for (const Child& c : children) {
    EXPECT_EQ(c.status, 0) << c.output;
    const std::size_t at = c.output.find("fingerprint ");
    ASSERT_NE(at, std::string::npos) << c.output;
    (c.output.find("Generating lwe_sk") != std::string::npos ? generated : loaded) = c.output;
  }
  ASSERT_FALSE(generated.empty()) << children[0].output << children[1].output;
  ASSERT_FALSE(loaded.empty()) << "both processes generated keys";
  const std::size_t g = generated.find("fingerprint "), l = loaded.find("fingerprint ");
  EXPECT_EQ(generated.substr(0, g), kGeneratedOutput);
  EXPECT_EQ(loaded.substr(0, l), kLoadedOutput);
  // Both fingerprints, the one recomputed by fingerprint() and the set's own, must match between
  // the two processes.
  EXPECT_EQ(generated.substr(g), loaded.substr(l));  // the same keys

  const mode_t mask = current_umask();
  EXPECT_EQ(mode_of("./keys"), 0700u & ~mask);
  // The lock file stays in the directory beside the six keys and their digests.
  std::set<std::string> expected_entries{".keygen.lock"};
  for (const KeyFileInfo& f : kKeyFiles) {
    const std::string path = std::string("./keys/") + f.name;
    expected_entries.insert(f.name);
    expected_entries.insert(std::string(f.name) + ".digest");
    EXPECT_EQ(fs::file_size(path), f.size) << path;
    EXPECT_EQ(mode_of(path), (f.secret ? 0600u : 0666u) & ~mask) << path;
    EXPECT_EQ(mode_of(key_digest_path(path)), mode_of(path)) << path;
  }
  EXPECT_EQ(entries("./keys"), expected_entries);
}

namespace {
// Records, from a destructor that runs after the thread's key context and encryption
// generator are gone, what using them again does.
struct TeardownProbe {
  // These stay null until a test sets them, so on every other thread the probe does nothing at
  // exit.
  std::string* context_error = nullptr;
  std::string* generator_error = nullptr;
  ~TeardownProbe() {
    if (!context_error) return;
    try {
      (void)key_context();
    } catch (const FatalError& e) {
      *context_error = e.what();
    }
    try {
      EncryptionGeneratorBorrow g;
    } catch (const FatalError& e) {
      *generator_error = e.what();
    }
  }
};
// Thread-local objects are destroyed in reverse order of construction, so this one, touched first
// in body, is destroyed last.
thread_local TeardownProbe t_probe;
}  // namespace

TEST_F(KeyDirectory, PerThreadValuesLiveFromFirstUseToThreadExit) {
  std::string first, second, prng_first, prng_second, params, nested_error;
  std::string context_teardown, generator_teardown;
  const KeyContext* seen = nullptr;
  bool same_context = false;
  auto body = [&] {
    // Touched first, so it is destroyed after the values made below.
    t_probe.context_error = &context_teardown;
    t_probe.generator_error = &generator_teardown;
    // The first call on a fresh thread loads the set and prints the loading lines.
    first = printed_by([&] { seen = &key_context(); });
    second = printed_by([&] {
      same_context = &key_context() == seen;
      params = parameters_text(*seen);
    });
    prng_first = printed_by([&] {
      EncryptionGeneratorBorrow g;
      (void)g.get().mask.next_u64();
      try {
        // A second borrow on the same thread while one is held must throw.
        EncryptionGeneratorBorrow nested;
      } catch (const FatalError& e) {
        nested_error = e.what();
      }
    });
    // The PRNG is set up once per thread, so the second borrow prints nothing.
    prng_second = printed_by([] { EncryptionGeneratorBorrow again; });
  };
  on_new_thread(body);

  EXPECT_EQ(first, kLoadedOutput);
  EXPECT_TRUE(same_context);
  // A second call returns the same context without printing anything.
  EXPECT_EQ(second, "");
  EXPECT_EQ(params,
            "LweShort params LWE degree: 863, GLWE degree: 1, GLWE poly degree: 2048, LWE std dev: "
            "Gaussian(\xC2\xB5=0,sigma=0.000002154850045818961), GLWE std dev: "
            "Gaussian(\xC2\xB5=0,sigma=0.000000000000002845267479601915)");
  EXPECT_EQ(prng_first, "Initializing PRNG...\n");
  EXPECT_EQ(prng_second, "");
  EXPECT_EQ(nested_error, "encryption_generator: already borrowed on this thread");
  EXPECT_EQ(context_teardown, "key_context: used during thread teardown");
  EXPECT_EQ(generator_teardown, "encryption_generator: used during thread teardown");
}

TEST_F(KeyDirectory, ThreadsShareOneSetWhileItsFilesAreUnchanged) {
  const KeyContext* first = nullptr;
  std::string shared_output;
  const KeyContext* shared = nullptr;
  std::uint64_t reads_by_second = 0;
  // The first thread keeps its context while the second one starts.
  std::thread holder([&] {
    // holder keeps its context alive until it exits, so the inner thread starts while the set is
    // still in use.
    first = &key_context();
    on_new_thread([&] {
      const std::uint64_t before = file_reads();
      shared_output = printed_by([&] { shared = &key_context(); });
      reads_by_second = file_reads() - before;
    });
  });
  holder.join();
  EXPECT_EQ(shared, first);
  // The inner thread shares the loaded set without reading any file, yet it still prints the
  // loading lines.
  EXPECT_EQ(reads_by_second, 0u);
  EXPECT_EQ(shared_output, kLoadedOutput);
  const std::uint64_t first_fingerprint = first->fingerprint;  // the store may drop the set now

  // A key file replaced by a copy of itself is another file: the next thread reads the six
  // files again and finds the same keys.
  const std::string path = "./keys/pksk_16.bin", copy = "./keys/pksk_16.bin.copy";
  // Copying and then renaming gives pksk a new file with the same bytes, and this is enough for a
  // new thread to read all six files again.
  fs::copy_file(path, copy);
  fs::rename(copy, path);
  std::uint64_t reads_after_change = 0;
  std::uint64_t fingerprint_after_change = 0;
  on_new_thread([&] {
    const std::uint64_t before = file_reads();
    printed_by([&] { fingerprint_after_change = key_context().fingerprint; });
    reads_after_change = file_reads() - before;
  });
  EXPECT_EQ(reads_after_change, 6u);
  // The keys read again hash the same as the first set.
  EXPECT_EQ(fingerprint_after_change, first_fingerprint);
  EXPECT_NE(first_fingerprint, 0u);
}

TEST_F(KeyDirectory, FailedCreationIsRetriedOnTheSameThread) {
  const std::string path = "./keys/ksk_16.bin", saved = "./ksk_16.bin.saved";
  // The valid file is moved aside and a copy cut to 1000 bytes takes its place, so loading fails
  // at the keyswitching key.
  fs::rename(path, saved);
  fs::copy_file(saved, path);
  fs::resize_file(path, 1000);
  std::string first_error, first_output, second_output;
  bool second_ok = false;
  on_new_thread([&] {
    first_output = printed_by([&] {
      try {
        (void)key_context();
      } catch (const FatalError& e) {
        first_error = e.what();
      }
    });
    // Putting the valid file back lets the same thread's next call succeed instead of repeating
    // the first failure.
    fs::rename(saved, path);
    second_output = printed_by([&] {
      try {
        // A full-size keyswitching key shows that the restored valid file was read.
        second_ok = key_context().keyswitch_key.data.size() == 2048u * 5 * 864;
      } catch (const FatalError& e) {
        ADD_FAILURE() << e.what();
      }
    });
  });
  // Restores the file if the thread ended before putting it back, so the tests that follow find it
  // in place.
  if (fs::exists(saved)) fs::rename(saved, path);
  EXPECT_TRUE(first_error.starts_with("Failed to read from file ./keys/ksk_16.bin: ")) << first_error;
  // Loading stops at the keyswitching key, after the first four keys.
  EXPECT_EQ(first_output,
            "Generating keys...1\nloading lwe_sk...\nloading glwe_sk...\nloading bit_lwe_sk...\n"
            "loading multi_bit_bsk...\nloading KSK...\n");
  EXPECT_TRUE(second_ok);
  EXPECT_EQ(second_output, kLoadedOutput);
}

TEST_F(KeyDirectory, KeysThatDoNotBelongTogetherAreRefused) {
  // The other files of the set, with the GLWE secret key missing: a new one is generated
  // next to the old big LWE key and the old evaluation keys.
  InDirectory here("mixed");
  fs::create_directories("keys");
  // The size, modification time and inode of each original file, compared at the end to show that
  // none was rewritten.
  struct stat before[6];
  for (int i = 0; i < 6; ++i) {
    const std::string name = kKeyFiles[i].name;
    ASSERT_EQ(::stat(("../keys/" + name).c_str(), &before[i]), 0);
    // Links from mixed/keys reach the suite's key directory two levels up; only the GLWE secret
    // key is left out.
    if (name != "glwe_sk_16.bin") fs::create_symlink("../../keys/" + name, "keys/" + name);
  }
  std::vector<std::string> errors, outputs;
  on_new_thread([&] {
    for (int attempt = 0; attempt < 2; ++attempt)
      outputs.push_back(printed_by([&] {
        try {
          (void)key_context();
          errors.push_back("");
        } catch (const FatalError& e) {
          errors.push_back(e.what());
        }
      }));
  });
  ASSERT_EQ(errors.size(), 2u);
  // The first attempt generates a GLWE key and loads the rest, and then the check refuses the set.
  EXPECT_EQ(outputs[0],
            "Generating keys...1\nloading lwe_sk...\nGenerating glwe_sk...\nloading bit_lwe_sk...\n"
            "loading multi_bit_bsk...\nloading KSK...\nloading PKSK...\n");
  // The new GLWE key stays; the next attempt loads it and refuses the set again.
  EXPECT_EQ(outputs[1], "Generating keys...1\nloading lwe_sk...\nloading glwe_sk...\nloading bit_lwe_sk...\n"
                        "loading multi_bit_bsk...\nloading KSK...\nloading PKSK...\n");
  for (const std::string& e : errors) {
    EXPECT_NE(e.find("big LWE secret key is not the GLWE secret key's coefficients"), std::string::npos) << e;
    EXPECT_NE(e.find("remove the key directory ./keys"), std::string::npos) << e;
  }
  // Nothing of the original set was touched.
  for (int i = 0; i < 6; ++i) {
    struct stat after;
    ASSERT_EQ(::stat((std::string("../keys/") + kKeyFiles[i].name).c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before[i].st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before[i].st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before[i].st_ino);
  }
}

TEST_F(KeyDirectory, CheckNamesTheKeyThatDoesNotFit) {
  KeyContext ctx;
  // A KeyContext loaded directly rather than the shared per-thread one, so damaging it affects no
  // other test.
  EXPECT_EQ(printed_by([&] { ctx = load_or_generate_keys(parameter_set()); }), kLoadedOutput);
  const ParameterSet& p = parameter_set();
  EXPECT_NO_THROW(check_key_set(ctx, p));

  // Keys made from fresh seeds, which do not match the set, are swapped in below.
  fhe::SecretRandomGenerator sg(fhe::system_seed());
  fhe::EncryptionRandomGenerator eg(fhe::system_seed(), fhe::system_seed());
  fhe::LweSecretKey other_small = fhe::generate_lwe_secret_key(sg, p.lwe_dimension);
  fhe::LweKeyswitchKey ksk_to_other = fhe::generate_lwe_keyswitch_key(
      ctx.big_lwe_secret_key, other_small, p.ks_base_log, p.ks_level, p.lwe_noise, eg);
  fhe::CompactKeyswitchKey compact_to_other = fhe::make_compact_keyswitch_key(ksk_to_other);
  fhe::GlweSecretKey other_glwe = fhe::generate_glwe_secret_key(sg, p.glwe_dimension, p.polynomial_size);
  fhe::LwePackingKeyswitchKey pksk_to_other = fhe::generate_lwe_packing_keyswitch_key(
      ctx.big_lwe_secret_key, other_glwe, p.pbs_base_log, p.pbs_level, p.glwe_noise, eg);

  const struct {
    const char* name;
    std::function<void()> swap;  // applied once to damage the set and once more to repair it
    const char* message;
  } cases[] = {
      {"big key bit flipped", [&] { ctx.big_lwe_secret_key.data[5] ^= 1; },
       "the big LWE secret key is not the GLWE secret key's coefficients"},
      {"non-binary coefficient", [&] { ctx.small_lwe_secret_key.data[0] ^= 2; },
       "the small LWE secret key in ./keys does not fit the parameter set: a coefficient is neither 0 nor 1"},
      {"short small key",
       [&] {
         // Holds the removed coefficient between the damaging call and the repairing call.
         static fhe::u64 kept;
         auto& d = ctx.small_lwe_secret_key.data;
         // The size shows whether the key is currently short: at full length the last coefficient
         // is removed and kept, otherwise it is put back.
         if (d.size() == p.lwe_dimension) {
           kept = d.back();
           d.pop_back();
         } else {
           d.push_back(kept);
         }
       },
       "the small LWE secret key in ./keys does not fit the parameter set: dimension 862, expected 863"},
      {"other small key", [&] { std::swap(ctx.small_lwe_secret_key, other_small); },
       "the keyswitching key does not switch from the big LWE secret key to the small LWE secret key"},
      {"other small key with its keyswitching key",
       [&] {
         std::swap(ctx.small_lwe_secret_key, other_small);
         std::swap(ctx.keyswitch_key, ksk_to_other);
         std::swap(ctx.compact_keyswitch_key, compact_to_other);
       },
       "the bootstrapping key does not belong to the small LWE secret key and the GLWE secret key"},
      {"packing key for another GLWE key", [&] { std::swap(ctx.packing_keyswitch_key, pksk_to_other); },
       "the packing keyswitching key does not switch from the big LWE secret key to the GLWE secret key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages the set, expects a fatal error naming the key and the directory to remove,
    // and then repairs the set.
    c.swap();
    try {
      check_key_set(ctx, p);
      ADD_FAILURE() << "accepted";
    } catch (const FatalError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
      EXPECT_NE(m.find("remove the key directory ./keys"), std::string::npos) << m;
    }
    c.swap();
  }
  // All six swaps were undone, so the set passes the check again.
  EXPECT_NO_THROW(check_key_set(ctx, p));
}

int main(int argc, char** argv) {
  // A child started by SetUpTestSuite only loads the keys and prints the fingerprints, without
  // running any test.
  if (argc == 2 && std::string(argv[1]) == "--key-context-child") return child_main();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
