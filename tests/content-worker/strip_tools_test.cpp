// Stripping checked on real files: the fixtures are made at test time with ImageMagick, the WebP
// tools and exiftool, carrying Exif (every orientation, GPS), XMP, IPTC, an ICC profile,
// comments, PNG text and time chunks and WebP EXIF/XMP. exiftool says what the cleaned file still
// carries, and ImageMagick's compare that its pixels did not change.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content-worker/tools.hpp"
#include "content/strip/strip.hpp"
#include "support/temp_dir.hpp"

namespace marvek {
namespace {

using testing::read_file;
using testing::sh;
using testing::Shell;
using testing::write_file;

// A small profile exiftool takes as ICC: the 128-byte header with its signature, then one tag,
// the white point.
Bytes tiny_icc() {
  // 128 bytes of header, 4 for the tag count, 12 for one tag entry and 20 of data make 164; the
  // data therefore starts at 144.
  Bytes icc(164, 0);
  // The size field is four bytes, highest first; 164 fits in the last one.
  icc[3] = 164;
  // Copies exactly four characters and leaves out the terminating zero, which would otherwise
  // overwrite the next field.
  const auto put = [&](std::size_t at, const char* four) {
    std::copy(four, four + 4, icc.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  icc[8] = 2;
  icc[9] = 0x10;
  icc[131] = 1;  // one tag
  put(132, "wtpt");
  icc[139] = 144;  // at offset 144
  icc[143] = 20;   // 20 bytes long
  put(144, "XYZ ");
  icc[154] = 1;  // X, Y and Z about 1.0 (s15Fixed16)
  icc[158] = 1;
  icc[162] = 1;
  return icc;
}

const char* const kConvert = "/usr/bin/convert";

class StripRealFiles : public ::testing::Test {
 protected:
  // Besides checking the tools, this prepares what every test starts from: the profile and two
  // clean pictures, the second needed for animations.
  void SetUp() override {
    for (const char* tool : {"exiftool", "cwebp", "webpmux", "img2webp", "compare"}) {
      if (sh(dir_.path(), std::string("command -v ") + tool).status != 0) {
        GTEST_SKIP() << tool << " is not installed";
      }
    }
    write_file(dir_ / "tiny.icc", tiny_icc());
    ASSERT_EQ(make(std::string(kConvert) + " -size 64x48 gradient:red-blue -depth 8 base.png && " +
                   kConvert + " -size 64x48 gradient:green-yellow -depth 8 base2.png"),
              0);
  }

  // Returns the status so that callers can wrap it in ASSERT_EQ and stop the test itself; an
  // assertion in here would leave only this helper.
  int make(const std::string& command) {
    const Shell r = sh(dir_.path(), command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    return r.status;
  }

  // Strips `name` into "clean-<name>" and checks what is left of it.
  void check(const std::string& name, std::optional<int> orientation, bool icc = false,
             std::string reference = {}) {
    // Adds the file name to every failure below, since the same checks run for many files.
    SCOPED_TRACE(name);
    const auto cleaned = content::strip::strip_metadata(read_file(dir_ / name));
    ASSERT_TRUE(cleaned);
    const std::string out = "clean-" + name;
    write_file(dir_ / out, *cleaned);

    // -a also shows repeated tags, -G1 puts the exact group in brackets and -s prints tag names
    // instead of descriptions; the parsing below depends on all three.
    const Shell tags = sh(dir_.path(), "exiftool -a -G1 -s " + out);
    ASSERT_EQ(tags.status, 0) << tags.out;
    std::istringstream lines(tags.out);
    std::string line;
    bool saw_icc = false;
    while (std::getline(lines, line)) {
      // "[IFD0] Orientation : ..." gives the group "IFD0", and the first word after the bracket
      // gives the tag "Orientation".
      const std::string group = line.substr(1, line.find(']') - 1);
      std::istringstream words(line.substr(line.find(']') + 1));
      std::string tag;
      words >> tag;
      saw_icc = saw_icc || group.starts_with("ICC");
      const bool exif_group = group == "IFD0" || group == "IFD1" || group == "ExifIFD" ||
                              group == "GPS" || group == "InteropIFD";
      // Of all Exif groups, only Orientation in IFD0 may remain; the same tag in IFD1, the
      // thumbnail's directory, is a failure.
      EXPECT_FALSE(exif_group && !(group == "IFD0" && tag == "Orientation")) << line;
      EXPECT_FALSE(group.starts_with("XMP") || group == "IPTC" || group == "Photoshop") << line;
      EXPECT_FALSE(tag == "Comment" || tag == "Author" || tag == "ModifyDate" ||
                   tag == "Datecreate" || tag == "Datemodify")
          << line;
      // Looks for the planted values in the whole line, so one that moved to an unexpected tag is
      // found too. "48 deg" is how exiftool prints the latitude 48.1.
      for (const char* secret : {"alice", "secret", "private", "Cam", "48 deg"}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
    // Works both ways: a profile that was lost fails, and so does one that turns up where none was
    // expected.
    EXPECT_EQ(saw_icc, icc) << tags.out;

    const Shell o = sh(dir_.path(), "exiftool -n -s3 -Orientation " + out);
    // Orientation 1 means upright and is expected to be gone, just like no orientation at all; 6
    // must read back as "6".
    const std::string want = orientation && *orientation >= 2 ? std::to_string(*orientation) : "";
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), want);

    // Without a reference the input itself is the picture to match. Only first frames are
    // compared, so later frames of an animation are not covered here.
    const Shell diff =
        sh(dir_.path(), "compare -quiet -metric AE '" + (reference.empty() ? name : reference) +
                            "[0]' '" + out + "[0]' null:");
    EXPECT_EQ(diff.out, "0") << "pixels changed";
  }

  testing::TempDir dir_;
};

// The spaces at both ends matter, as this text is pasted between other arguments. Its values are
// among those that check searches for.
const std::string kSecrets =
    " -GPSLatitude=48.1 -GPSLatitudeRef=N -XMP:Creator=alice -IPTC:Keywords=private -Make=Cam ";

TEST_F(StripRealFiles, JpegKeepsOnlyTheOrientationAndTheProfile) {
  for (int o = 1; o <= 8; ++o) {
    const std::string name = "o" + std::to_string(o) + ".jpg";
    // The comment is written by convert and the rest by exiftool afterwards, so each file holds
    // several kinds of metadata at once along with the profile that must survive.
    ASSERT_EQ(make(std::string(kConvert) + " base.png -set comment secret " + name +
                   " && exiftool -q -overwrite_original -Orientation#=" + std::to_string(o) +
                   kSecrets + "'-ICC_Profile<=tiny.icc' " + name),
              0);
    check(name, o, true);
  }
}

TEST_F(StripRealFiles, PngLosesTextTimeAndExif) {
  ASSERT_EQ(make(std::string(kConvert) +
                 " base.png -set comment secret p.png && exiftool -q -q -overwrite_original "
                 "-Orientation#=8 -PNG:Author=alice '-PNG:ModifyDate=2024:01:01 00:00:00'" +
                 kSecrets + "p.png"),
            0);
  check("p.png", 8);
}

TEST_F(StripRealFiles, WebpLosesExifAndXmpButNotItsOrientation) {
  // The JPEG is only a carrier: exiftool writes the tags into it and extracts them as raw Exif and
  // XMP blocks, which webpmux then puts into the WebP files. The animation gets the Exif block
  // alone.
  ASSERT_EQ(make(std::string(kConvert) + " base.png j.jpg && exiftool -q -overwrite_original " +
                 "-Orientation#=6" + kSecrets +
                 "j.jpg && exiftool -b -exif j.jpg > exif.bin && exiftool -b -xmp j.jpg > x.xmp"
                 " && cwebp -quiet base.png -o plain.webp"
                 " && webpmux -set exif exif.bin plain.webp -o e.webp"
                 " && webpmux -set xmp x.xmp e.webp -o w.webp"
                 " && img2webp -q 1 -loop 0 base.png -d 100 base2.png -o anim0.webp"
                 " && webpmux -set exif exif.bin anim0.webp -o anim.webp"),
            0);
  check("w.webp", 6);
  check("anim.webp", 6);
}

TEST_F(StripRealFiles, GifKeepsItsLoopAndLosesCommentsAndXmp) {
  ASSERT_EQ(make(std::string(kConvert) + " base.png -set comment secret g.gif" +
                 " && exiftool -q -overwrite_original -XMP:Creator=alice g.gif && " + kConvert +
                 " -delay 10 base.png base2.png -loop 0 -set comment secret anim.gif"),
            0);
  check("g.gif", std::nullopt);
  check("anim.gif", std::nullopt);
  // Reads the file that the check just above wrote, so it has to come after it. The loop count
  // needs its own test because comparing first frames would not notice its loss.
  const Shell loop = sh(dir_.path(), "exiftool -s3 -AnimationIterations clean-anim.gif");
  EXPECT_EQ(loop.out, "Infinite\n");
}

TEST_F(StripRealFiles, BmpIsCutToItsDeclaredSize) {
  // b0.bmp is kept as it was, and the copy gets six bytes at the end while its header still states
  // the old size.
  ASSERT_EQ(make(std::string(kConvert) +
                 " base.png bmp3:b0.bmp && cp b0.bmp b.bmp && printf 'secret' >> b.bmp"),
            0);
  check("b.bmp", std::nullopt, false, "b0.bmp");
  // Stronger than the pixel comparison: the cleaned file must equal the original byte for byte,
  // headers included.
  EXPECT_EQ(read_file(dir_ / "clean-b.bmp"), read_file(dir_ / "b0.bmp"));
}

}  // namespace
}  // namespace marvek
