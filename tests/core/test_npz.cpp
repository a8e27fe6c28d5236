// numpy's data files: archives numpy writes read here, archives written here
// read by numpy without pickle, and damaged or unsafe archives refused.
#include <gtest/gtest.h>

#include <cmath>

#include "kinemora/fs.hpp"
#include "kinemora/npz.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

using kinemora::testing::run_command;
using kinemora::testing::TempDir;
namespace fs = std::filesystem;

// Runs a script with numpy loaded and returns its exit code, which is non-zero when a Python
// assert fails. With -c, sys.argv[0] is "-c" itself, so the first of args is sys.argv[1]. Standard
// output is handed back only when out is given.
int python(const std::string& script, const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", "import sys\nimport numpy as np\n" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_command(argv);
  if (out) *out = r.out;
  return r.exit_code;
}

TEST(Npz, ReadsWhatNumpyWrites) {
  TempDir dir;
  // The values sit at the edges of their types: 65504 is the largest float16, 4000000000 does not
  // fit a signed 32-bit integer, and the '>' types are big-endian, so their bytes must be swapped
  // on a little-endian machine. The text array holds characters of two, three and four UTF-8
  // bytes.
  const std::string script =
      "a = dict(\n"
      "  f2=np.array([0.5, -2.0, 65504.0], dtype=np.float16),\n"
      "  f4=np.array([[1.5, 2.5, 3.5], [4.5, 5.5, 6.5]], dtype=np.float32),\n"
      "  f8be=np.array([0.1, -1e300], dtype='>f8'),\n"
      "  i1=np.array([-128, 127], dtype=np.int8),\n"
      "  i2be=np.array([-2, 300], dtype='>i2'),\n"
      "  i8=np.array([-(2**62), 2**62], dtype=np.int64),\n"
      "  u4=np.array([4000000000], dtype=np.uint32),\n"
      "  b=np.array([True, False, True]),\n"
      "  u=np.array(['kinemora.graphs/1', 'ü€𝄞', '']),\n"
      "  s=np.array([b'ab', b'c']),\n"
      "  scalar=np.array(7, dtype=np.int32),\n"
      "  empty=np.zeros((0, 3), dtype=np.float32),\n"
      "  fortran=np.asfortranarray(np.arange(6, dtype=np.int16).reshape(2, 3)),\n"
      ")\n"
      "np.savez(sys.argv[1], **a)\n"
      "np.savez_compressed(sys.argv[2], **a)\n";
  // The same arrays go into a stored and a deflated archive, so both ways of reading a member face
  // the same checks.
  ASSERT_EQ(python(script, {(dir / "stored.npz").string(), (dir / "deflated.npz").string()}), 0);
  for (const char* name : {"stored.npz", "deflated.npz"}) {
    const NpzArrays arrays = read_npz(dir / name);
    ASSERT_EQ(arrays.size(), 13u) << name;
    // Arrays come back in the order in which they were saved.
    EXPECT_EQ(arrays[0].first, "f2");
    // The key must be one in the archive, as the result is dereferenced without a check.
    const auto at = [&](const char* key) -> const NpyArray& { return *find_array(arrays, key); };
    EXPECT_EQ(at("f2").to_floats(), (std::vector<float>{0.5F, -2.0F, 65504.0F}));
    EXPECT_EQ(at("f4").shape, (std::vector<std::int64_t>{2, 3}));
    // Values are flat and row by row: index 5 in a 2 by 3 array is row 1, column 2 (1 * 3 + 2).
    EXPECT_EQ(at("f4").to_floats()[5], 6.5F);
    EXPECT_EQ(at("f8be").to_doubles(), (std::vector<double>{0.1, -1e300}));
    EXPECT_EQ(at("i1").to_int64s(), (std::vector<std::int64_t>{-128, 127}));
    EXPECT_EQ(at("i2be").to_int64s(), (std::vector<std::int64_t>{-2, 300}));
    EXPECT_EQ(at("i8").to_int64s(), (std::vector<std::int64_t>{-(std::int64_t{1} << 62), std::int64_t{1} << 62}));
    EXPECT_EQ(at("u4").to_int64s(), (std::vector<std::int64_t>{4000000000}));
    EXPECT_EQ(at("b").to_bools(), (std::vector<char>{1, 0, 1}));
    EXPECT_EQ(at("u").to_strings(),
              (std::vector<std::string>{"kinemora.graphs/1", "\xc3\xbc\xe2\x82\xac\xf0\x9d\x84\x9e", ""}));
    // numpy pads the shorter b'c' with a NUL to the array's width of two, and the padding must not
    // come back as text.
    EXPECT_EQ(at("s").to_strings(), (std::vector<std::string>{"ab", "c"}));
    // A scalar has no dimensions but one value, while the (0, 3) array below has two dimensions
    // and no values. The number of values is the product of the shape, which is 1 for an empty
    // shape.
    EXPECT_TRUE(at("scalar").shape.empty());
    EXPECT_EQ(at("scalar").to_int64s(), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(at("empty").shape, (std::vector<std::int64_t>{0, 3}));
    EXPECT_TRUE(at("empty").to_floats().empty());
    // In the file the Fortran array lies column by column, as 0, 3, 1, 4, 2, 5. The reader has to
    // reorder it to give the row order expected here.
    EXPECT_EQ(at("fortran").to_int64s(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
    // Conversions that could lose meaning are refused: text is not read as numbers, and floats are
    // not cut down to integers.
    EXPECT_THROW(at("u").to_doubles(), NpyFormatError);
    EXPECT_THROW(at("f4").to_int64s(), NpyFormatError);
  }
}

TEST(Npz, NumpyReadsWhatIsWrittenWithoutPickle) {
  TempDir dir;
  // The empty shape of "axis" calls for exactly one value and the {0, 3} of "none" for no values.
  // The literal for "über" is split because a hex escape takes in every hex digit that follows,
  // and "b" and "e" are hex digits.
  const NpzArrays arrays = {
      {"points", NpyArray::of_float16({2, 3}, {0.5F, -1.0F, 2.0F, 0.0F, 1e-3F, 1000.0F})},
      {"feats", NpyArray::of_floats({3}, {1.5F, -2.5F, 0.25F})},
      {"axis", NpyArray::of_doubles({}, {3.25})},
      {"edges", NpyArray::of_int64s({2, 2}, {0, 1, 1, -2})},
      {"joint", NpyArray::of_bools({2}, {1, 0})},
      {"robot", NpyArray::of_strings({2}, {"arm", "\xc3\xbc" "ber"})},
      {"none", NpyArray::of_floats({0, 3}, {})},
  };
  // With allow_pickle=False numpy refuses object arrays, so loading shows that none were written.
  // The width in '<U4' counts characters, not bytes: "über" has four characters but five UTF-8
  // bytes. The float16 values are compared with numpy's own rounding, since 1e-3 has no exact
  // float16.
  const std::string check =
      "for path in sys.argv[1:]:\n"
      "  d = np.load(path, allow_pickle=False)\n"
      "  assert d.files == ['points', 'feats', 'axis', 'edges', 'joint', 'robot', 'none'], d.files\n"
      "  assert d['points'].dtype == np.float16 and d['points'].shape == (2, 3)\n"
      "  assert d['points'].tolist() == np.array([[0.5, -1, 2], [0, 1e-3, 1000]], dtype=np.float16).tolist()\n"
      "  assert d['feats'].dtype == np.float32 and d['feats'].tolist() == [1.5, -2.5, 0.25]\n"
      "  assert d['axis'].shape == () and d['axis'] == 3.25\n"
      "  assert d['edges'].dtype == np.int64 and d['edges'].tolist() == [[0, 1], [1, -2]]\n"
      "  assert d['joint'].dtype == bool and d['joint'].tolist() == [True, False]\n"
      "  assert d['robot'].dtype == np.dtype('<U4') and d['robot'].tolist() == ['arm', 'über']\n"
      "  assert d['none'].shape == (0, 3)\n"
      "print('ok')\n";
  write_npz(dir / "stored.npz", arrays);
  write_npz(dir / "deflated.npz", arrays, true);
  std::string out;
  EXPECT_EQ(python(check, {(dir / "stored.npz").string(), (dir / "deflated.npz").string()}, &out), 0);
  EXPECT_EQ(out, "ok\n");
  // And back here unchanged.
  const NpzArrays back = read_npz(dir / "deflated.npz");
  ASSERT_EQ(back.size(), arrays.size());
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    EXPECT_EQ(back[i].first, arrays[i].first);
    EXPECT_EQ(back[i].second.shape, arrays[i].second.shape);
    // Raw bytes are compared, so a change in element type or byte order would show even where the
    // converted values agree.
    EXPECT_EQ(back[i].second.data, arrays[i].second.data) << arrays[i].first;
  }
  // The same arrays give the same bytes.
  write_npz(dir / "again.npz", arrays, true);
  // A clock time stored in the archive would break this. EXPECT_TRUE around the comparison keeps
  // binary text out of a failure message.
  EXPECT_TRUE(read_text_file(dir / "again.npz") == read_text_file(dir / "deflated.npz"));
}

TEST(Npz, DamagedAndUnsafeArchivesAreRefused) {
  TempDir dir;
  ASSERT_EQ(python("np.savez(sys.argv[1], o=np.array([{'x': 1}], dtype=object))\n"
                   "np.savez(sys.argv[2], r=np.zeros(2, dtype=[('a', '<f4'), ('b', '<i4')]))\n"
                   "import zipfile\n"
                   "with zipfile.ZipFile(sys.argv[3], 'w') as z: z.writestr('notes.txt', 'hello')\n",
                   {(dir / "object.npz").string(), (dir / "record.npz").string(), (dir / "text.npz").string()}),
            0);
  write_npz(dir / "good.npz", {{"x", NpyArray::of_floats({4}, {1, 2, 3, 4})}}, true);
  const std::string good = read_text_file(dir / "good.npz");
  std::string flipped = good;
  // A zip local header takes 30 bytes and the name "x.npy" 5 more, so without an extra field the
  // member's data starts at byte 35.
  flipped[40] = static_cast<char>(flipped[40] ^ 0x55);  // inside the deflated data
  write_text_atomic(dir / "flipped.npz", flipped);
  // The zip directory stands at the end of the file, so the first half alone has lost it.
  write_text_atomic(dir / "cut.npz", good.substr(0, good.size() / 2));
  write_text_atomic(dir / "notzip.npz", "PK but not an archive at all, long enough to look");
  // A stored member whose header promises more data than it has.
  std::string npy = npy_bytes(NpyArray::of_floats({4}, {1, 2, 3, 4}));
  // Takes away the last of the four floats, while the header still gives a shape of four.
  npy.resize(npy.size() - 4);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"object.npz", "object arrays"},
      {"record.npz", "structured dtypes"},
      {"text.npz", "is not an NPY member"},
      {"flipped.npz", "member 'x.npy'"},
      {"cut.npz", "cut.npz"},
      {"notzip.npz", "not a zip archive"},
  };
  // Each message must hold its own fragment, so an archive refused for some other reason fails the
  // test.
  for (const auto& [file, message] : cases) {
    try {
      read_npz(dir / file);
      ADD_FAILURE() << file;
    } catch (const NpyFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << file << ": " << e.what();
    }
  }
  EXPECT_THROW(parse_npy(npy, "short.npy"), NpyFormatError);
  // A member that expands past the limit is refused before it is inflated.
  write_npz(dir / "big.npz", {{"x", NpyArray::of_floats({1000}, std::vector<float>(1000, 0.0F))}}, true);
  // The 1000 floats are 4000 bytes before the header is counted, over the limit of 1000. As zeros
  // they deflate to far less, so the size on disk would not give them away.
  EXPECT_THROW(read_npz(dir / "big.npz", NpzLimits{1000}), NpyFormatError);
  EXPECT_NO_THROW(read_npz(dir / "big.npz"));
  // A member that claims 2 GiB but holds 4 kB is refused without reserving the 2 GiB.
  std::string lying = read_text_file(dir / "big.npz");
  // Finds the directory entry of the only member by its signature. The uncompressed size is at
  // offset 24 of that entry, little-endian, so the bytes 00 00 00 80 mean 0x80000000, or 2 GiB.
  // The length of 4 is passed because the text holds NULs, at which a plain literal would end.
  const std::size_t cd = lying.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  lying.replace(cd + 24, 4, std::string("\x00\x00\x00\x80", 4));
  write_text_atomic(dir / "lying.npz", lying);
  try {
    // The default limits let the claimed 2 GiB through, as the error expected here is about data
    // running out.
    read_npz(dir / "lying.npz");
    ADD_FAILURE() << "lying.npz";
  } catch (const NpyFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("ends before its declared size"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kinemora
