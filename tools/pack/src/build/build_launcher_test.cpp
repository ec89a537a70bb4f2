// The launcher record put into the smallest stubs of both targets.
#include <gtest/gtest.h>

#include "build/build_launcher.hpp"
#include "launcher_image.hpp"
#include "small_images.hpp"

namespace {

using namespace small_images;

TEST(MakeLauncher, CarriesTheRecordAndRefusesAStubThatHasOne) {
  for (const Target target : {Target::windows, Target::linux}) {
    Image stub = target == Target::windows ? small_pe() : small_elf();
    ASSERT_EQ(make_launcher(stub, target, "Acme", CONTENTS), std::nullopt);
    const auto section = launcher_section(stub);
    ASSERT_TRUE(section);
    LauncherRecord record;
    ASSERT_EQ(decode_launcher_record(*section, record), std::nullopt);
    EXPECT_EQ(record.install_name, "Acme");
    EXPECT_EQ(Image(record.payload.begin(), record.payload.end()), CONTENTS);
    EXPECT_NE(make_launcher(stub, target, "Acme", CONTENTS), std::nullopt);
    Image other = target == Target::windows ? small_elf() : small_pe();
    EXPECT_NE(make_launcher(other, target, "Acme", CONTENTS), std::nullopt);
  }
}

}  // namespace
