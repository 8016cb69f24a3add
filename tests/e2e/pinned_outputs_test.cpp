// Byte-for-byte pinning of every product and of the console output for a
// few generator images. Speed work must leave all of them unchanged; a
// deliberate change of the output refreshes the table below.
//
// To refresh: run the test, copy the "actual" table it prints on failure
// over `pinned` and check the diff of the hashes against the change made.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "e2e_support.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

struct pinned_file {
  const char* image;   // image case, see pinned_images()
  const char* suffix;  // output file suffix, or "console"
  const char* sha256;
};

// clang-format off
const pinned_file pinned[] = {
    {"smv_square",  "console",   "e2b0807e4598dcdb7b0f3e049f9323517578adfa4f39ee86454ff6b118d3fcd2"},
    {"smv_square",  ".log",      "e56beb088a1107025ec4b29397c05b180f7dec392f015e007041d84729f1c215"},
    {"smv_square",  ".spot.jpg", "7854bbc289b2a2e4b5f0218b166e8a522b09bc536ad488fd9e041e65a3b0eb72"},
    {"smv_square",  ".jpg",      "1c0b0824bb0ee91fe3f826daafc7ed5010974d51e3c7fe9cd3913cd9ab0ae1ea"},
    {"smv_square",  ".spot.img", "60ad4d7d2da695d995cac16735cd11df172b3d60def69c2b10ecadf11b76f6ea"},
    {"smv_square",  ".sig.img",  "7f9fb29e2ed9c7bb8ae33afced0169212a62f5622074f960883ed650748bf468"},
    {"smv_square",  ".sig.jpg",  "6f83f4f20a1dbf9856bdf57de3f0fd2eca83b4dddf05cad1c9c8790b923d8c5d"},
    {"smv_square",  ".spot.txt", "9f333485ddb221c585f157f81bda7aae10dc4d6295e85ddc6c1e038636c512ec"},
    {"smv_oblong",  "console",   "7fc82753783bc000913b1c56c740486ec69b1e29b229a4fe5bcf49b33ce00b7e"},
    {"smv_oblong",  ".log",      "641960c959f6fb367a5ec0190129af293d67e1fd061f940a1854dd609d599858"},
    {"smv_oblong",  ".spot.jpg", "aec64cd15fe7b0b137f2d5564fd3ce8648062d9966f3da74c0afe1db827426de"},
    {"smv_oblong",  ".jpg",      "c2753243dd54160015d1d81d8733af5ed78f2f3473c00e9eb2711706f3c6b817"},
    {"smv_oblong",  ".spot.img", "be63ae447a10a71e49652c46eb77534ca4ea54660efe70ade583dbe14bf1198d"},
    {"smv_oblong",  ".sig.img",  "99499d30323827b11aeacc4d970844d1d2fc1ca48b89b2a7b9545e31cb287c28"},
    {"smv_oblong",  ".sig.jpg",  "3d622d17fad51772c05d650b0c3f88e5e7cb40ff7f0b74d2f240adf9ff0961cc"},
    {"smv_oblong",  ".spot.txt", "011d6e223b7491c22058402fe18cc68b446db71ac985531d9977d01c75a51bce"},
    {"mar345",      "console",   "e40d8a1ba84a1aff595aed9e0f2e734f27ff38fd6abf05f987c2c6c43f39e89e"},
    {"mar345",      ".log",      "3c79dfc4582b28718764ebd14362e0167c6311ea37f4c811e85792fc7495932d"},
    {"mar345",      ".spot.jpg", "5662278f969a43688cf4fbc8996f610bcbccb4661f07a6025b839dc2baafd897"},
    {"mar345",      ".jpg",      "87c24c8bd0fea2f2e250e56457b425a3e2b624373dbb2434180c4b83c99182c7"},
    {"mar345",      ".spot.img", "f57da5fa00a56068e47feeb4a40f16c1b57de2e9afc168c416c86729d6a78df0"},
    {"mar345",      ".sig.img",  "04925b36b6df5dfe401fc1438d44d4364300ce9e42abf32a05b94964c8bdb23f"},
    {"mar345",      ".sig.jpg",  "c844d782475fc45f4f60d48a6bb93422e03f71b602dcc03f4914946e9be0cccf"},
    {"mar345",      ".spot.txt", "b423b4c28094aae104e621f10c346a1453a2ea87261bd400629b9109f2df6f1a"},
};
// clang-format on

const char* const suffixes[] = {"console",  ".log",     ".spot.jpg", ".jpg",
                                ".spot.img", ".sig.img", ".sig.jpg",  ".spot.txt"};

// The SHA-256 of a file as sha256sum prints it, or an empty text on failure.
std::string sha256_of_file(const std::string& path) {
  const command_result run = run_program("sha256sum", {path});
  if (run.status != 0 || run.out.size() < 64) return "";
  return run.out.substr(0, 64);
}

// Writes the image of one case into dir under `name`.
bool write_case_image(const std::string& case_name, const std::string& path) {
  if (case_name == "smv_square") {
    diffgen::pattern p = small_pattern(3);
    p.saturated_spots = 3;
    return write_pattern(path, p);
  }
  if (case_name == "smv_oblong") {
    diffgen::pattern p = small_pattern(11);
    p.nslow = 768;
    p.nfast = 1024;
    p.ice_rings = {3.669, 2.25};
    return write_pattern(path, p);
  }
  diffgen::pattern p;
  p.nslow = 1200;
  p.nfast = 1200;
  p.seed = 5;
  p.pixel_size = 0.15;
  p.distance = 120.0;
  p.ice_rings = {3.895};
  p.saturated_spots = 2;
  p.max_spots = 700;
  return diffgen::write_mar345(path, diffgen::make_pattern(p), p, false);
}

// Runs tavrik with every product on, from inside the image's directory with a
// relative image name, so that no temporary path enters the hashed texts.
// Returns the hash of every output keyed by suffix.
std::map<std::string, std::string> hashes_of_run(const std::string& case_name) {
  std::map<std::string, std::string> hashes;
  temp_dir dir;
  const std::string stem = "x_001";
  if (!write_case_image(case_name, dir.file(stem + ".img"))) return hashes;
  const std::string command = "cd " + shell_quote(dir.path().string()) + " && " +
                              shell_quote(TAVRIK_BIN) +
                              " -ka 1 -kb 1 -kc 1 -kd 1 -ke 1 -k8 1 " + stem + ".img > console.txt";
  const command_result run = run_program("sh", {"-c", command});
  if (run.status != 0) return hashes;
  for (const std::string suffix : suffixes) {
    const std::string file = suffix == "console" ? "console.txt" : stem + suffix;
    hashes[suffix] = sha256_of_file(dir.file(file));
  }
  return hashes;
}

TEST(PinnedOutputs, EveryProductIsByteIdentical) {
  std::map<std::string, std::map<std::string, std::string>> actual;
  for (const char* case_name : {"smv_square", "smv_oblong", "mar345"}) {
    actual[case_name] = hashes_of_run(case_name);
    ASSERT_FALSE(actual[case_name].empty()) << "tavrik did not run on " << case_name;
  }

  bool all_equal = true;
  for (const pinned_file& pin : pinned) {
    SCOPED_TRACE(std::string(pin.image) + " " + pin.suffix);
    const std::string& got = actual[pin.image][pin.suffix];
    EXPECT_EQ(got, pin.sha256);
    if (got != pin.sha256) all_equal = false;
  }
  if (!all_equal) {
    std::string table = "actual:\n";
    for (const pinned_file& pin : pinned) {
      char line[160];
      std::snprintf(line, sizeof line, "    {\"%s\",%*s\"%s\",%*s\"%s\"},\n", pin.image,
                    static_cast<int>(11 - std::string(pin.image).size()), "", pin.suffix,
                    static_cast<int>(10 - std::string(pin.suffix).size()), "",
                    actual[pin.image][pin.suffix].c_str());
      table += line;
    }
    ADD_FAILURE() << table;
  }
}

}  // namespace
