// ctest-labels: guest
// Corrupted and truncated DAXO files: the player's loader and the host
// checker, written independently, must agree on every one, and the player
// must neither fault nor hang.
#include <random>
#include <sstream>

#include "player_fixture.h"

namespace {

using namespace player_test;

struct Base {
  const char* what;
  Bytes file;
};

Bytes noisy_runs(size_t frames, unsigned f, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < frames * f) {
    Bytes frame(f);
    for (auto& x : frame) x = uint8_t(rng());
    size_t len = 1 + rng() % 6 * (rng() % 3 == 0 ? 40 : 1);
    for (size_t i = 0; i < len && out.size() < frames * f; ++i)
      out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

std::vector<Base> bases() {
  using C = daxo::Coding;
  return {
      {"raw 8-bit mono", daxo::make_file({1, 8, 8000}, noisy_runs(300, 1, 1), C::Raw)},
      {"raw 16-bit stereo", daxo::make_file({2, 16, 44100}, noisy_runs(200, 4, 2), C::Raw, 40)},
      {"coded 8-bit mono", daxo::make_file({1, 8, 11025}, noisy_runs(900, 1, 3), C::RunLength)},
      {"coded 8-bit stereo", daxo::make_file({2, 8, 22050}, noisy_runs(700, 2, 4), C::RunLength)},
      {"coded 16-bit stereo",
       daxo::make_file({2, 16, 48000}, noisy_runs(800, 4, 5), C::RunLength, 300)},
      {"coded 16-bit mono", daxo::make_file({1, 16, 96000}, noisy_runs(500, 2, 6), C::RunLength)},
  };
}

void put_u32(Bytes& f, size_t at, uint32_t v) {
  if (f.size() < at + 4) f.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

// One random change: a byte anywhere, a header byte, a cut, extra bytes,
// or a header field set to a value near a rule's edge.
void mutate(Bytes& f, std::mt19937& rng) {
  auto pick = [&](std::initializer_list<uint32_t> values) {
    return *(values.begin() + rng() % values.size());
  };
  uint32_t size = uint32_t(f.size());
  switch (rng() % 9) {
    case 0:
      if (!f.empty()) f[rng() % f.size()] = uint8_t(rng());
      break;
    case 1:
      if (f.size() >= 32) f[rng() % 32] = uint8_t(rng());
      break;
    case 2: f.resize(rng() % (f.size() + 1)); break;
    case 3:
      for (uint32_t n = rng() % 64; n > 0; --n) f.push_back(uint8_t(rng()));
      break;
    case 4:
      if (f.size() >= 32) {
        f[6] = uint8_t(pick({0, 1, 2, 3, 255}));
        f[7] = uint8_t(pick({0, 8, 16, 4, 24}));
      }
      break;
    case 5:
      if (f.size() >= 32) f[24] = uint8_t(pick({0, 1, 2, 0x10, 0x11, 0x21, 0xF0, 0x0F}));
      break;
    case 6:
      put_u32(f, 12, pick({0, 1, 2, 299, 300, 301, 0x40000001, 0x80000001, 0xFFFFFFFF}));
      break;
    case 7:
      put_u32(f, 20, pick({0, 1, 5, size - 33, size - 32, size - 31, 0x100000, 0xFFFFFFFF}));
      break;
    case 8:
      put_u32(f, rng() % 2 ? 16 : 8,
              pick({0, 1, 16, 31, 32, 33, 40, size - 1, size, size + 1, 47999, 48000, 0xFFFFFFFF}));
      break;
  }
}

// The corrupted files: one to three changes of a base file per seed.
template <class Check> void for_each_corrupted(Check check) {
  const std::vector<Base> files = bases();
  for (uint32_t seed = 1; seed <= 900; ++seed) {
    std::mt19937 rng(seed);
    const Base& base = files[seed % files.size()];
    Bytes file = base.file;
    for (uint32_t n = 1 + rng() % 3; n > 0; --n) mutate(file, rng);
    SCOPED_TRACE(testing::Message() << base.what << ", seed " << seed);
    check(file);
  }
}

TEST(DaxoCorrupt, LoaderAndCheckerAgree) {
  TempRoot root;
  vyros::test::Guest g("view_backend_daxo", bounded(root, 10));
  App app(g);
  uint32_t buf = g.alloc(4096);
  int accepted = 0, refused = 0;
  for_each_corrupted([&](const Bytes& file) {
    daxo::LoadResult host = daxo::check_file(file);
    app.reset_for_load();
    size_t mark = g.trace_size();
    vyros::RunOutcome o = g.try_call("audio_load", {g.str(put(root, "c.daxo", file))});
    ASSERT_EQ(o.stop, vyros::Stop::Returned) << o.message;
    bool loaded = g.kernel().last_eax() != 0;
    EXPECT_TRUE(app.heap_clean_above_used()) << "a write ran past a heap block";
    ASSERT_EQ(loaded, host.ok) << "host says: " << (host.ok ? "loads" : host.reason);
    std::vector<vyros::TraceRecord> trace = trace_since(g, mark);
    if (!loaded) {
      ++refused;
      EXPECT_TRUE(open_descriptors(trace).empty());
      EXPECT_EQ(app.get(L::pcm), 0u);
      return;
    }
    ++accepted;
    EXPECT_EQ(app.get(L::sample_rate), host.format.sample_rate);
    EXPECT_EQ(app.get8(L::channels), host.format.channels);
    EXPECT_EQ(app.get8(L::bits), host.format.bits);
    EXPECT_EQ(app.get(L::src_frames), host.src_frames);
    EXPECT_EQ(app.get(L::out_frames), host.out_frames);
    EXPECT_EQ(app.get(L::duration_ms), host.duration_ms);
    if (host.raw) {
      // The descriptor stands at the first sample.
      uint32_t n = uint32_t(std::min<size_t>(host.pcm.size(), 4096));
      int32_t got = g.call_i("read", {app.get(L::fd), buf, n});
      ASSERT_EQ(got, int32_t(n));
      EXPECT_EQ(g.read(buf, n), Bytes(host.pcm.begin(), host.pcm.begin() + n));
    } else {
      EXPECT_EQ(app.geti(L::fd), -1);
      EXPECT_TRUE(open_descriptors(trace).empty());
      EXPECT_EQ(app.pcm(), host.pcm);
    }
  });
  // The mutations must exercise both outcomes to mean anything.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}

// The check that reads a file as it comes (a file on disk, of known size,
// or standard input, read to its end) finds what the check of the whole
// file in memory finds.
TEST(DaxoCorrupt, CheckingAsTheFileComesAgreesWithTheWholeFile) {
  TempRoot root;
  for_each_corrupted([&](const Bytes& file) {
    daxo::LoadResult whole = daxo::check_file(file);
    std::istringstream piped(std::string(file.begin(), file.end()));
    daxo::LoadResult unsized = daxo::check_stream(piped, std::nullopt);
    auto on_disk = daxo::check_path(root.write_file("c.daxo", file).string());
    ASSERT_TRUE(on_disk);
    for (const daxo::LoadResult* r : {&unsized, &*on_disk}) {
      ASSERT_EQ(r->ok, whole.ok) << whole.reason << " / " << r->reason;
      EXPECT_EQ(r->reason, whole.reason);
      EXPECT_EQ(r->stream_problem, whole.stream_problem);
      EXPECT_EQ(r->format, whole.format);
      EXPECT_EQ(r->out_frames, whole.out_frames);
      EXPECT_EQ(r->stored_frames, whole.stored_frames);
      EXPECT_EQ(r->data_start, whole.data_start);
      if (whole.ok) {
        EXPECT_EQ(r->stored_frames, whole.pcm.size() / whole.format.frame_size());
        if (!whole.raw) {
          EXPECT_EQ(r->pcm, whole.pcm);
        }
      }
    }
  });
}

}  // namespace
