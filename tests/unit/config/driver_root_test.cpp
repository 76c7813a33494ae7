#include "config/driver_root.h"

#include "fault.h"
#include "ops_override.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using plat::fault::Kind;

struct Case {
    const char *root;
    const char *path;
    bool inside;
};

TEST(DriverRoot, PosixRulesTakeWholeComponentsByteForByte) {
    const Case cases[] = {
        {"/opt/kv", "/opt/kv/a.ini", true},
        {"/opt/kv/", "/opt/kv/a.ini", true}, // trailing separators dropped
        {"/opt/kv///", "/opt/kv/d/a.ini", true},
        {"/", "/a.ini", true},                // "/" stays "/"
        {"/opt/kv", "/opt/kvx/a.ini", false}, // a sibling starting like the root
        {"/opt/kv", "/opt/kv", false},        // the root itself
        {"/opt/kv", "/opt/kv/", false},       // an empty component
        {"/opt/kv", "/opt/kv//a.ini", false},
        {"/opt/kv", "/opt/kv/./a.ini", false},
        {"/opt/kv", "/opt/kv/../x/a.ini", false},
        {"/opt/kv", "/opt/kv/d/..", false},
        {"/opt/kv", "opt/kv/a.ini", false}, // not absolute
        {"/opt/kv", "", false},
        {"/opt/kv", "/OPT/kv/a.ini", false}, // bytes, not case
        {"/opt/kv", "/opt/kv/a.ini.", true}, // a dot is a name here
        {"/opt/kv", "/opt/kv/c:d", true},
        {"/opt/kv", "/opt/kv\\a.ini", false}, // a backslash is part of the name
        {"/opt/kv", "/opt\\kv/a.ini", false},
        {"opt/kv", "opt/kv/a.ini", false}, // a relative root holds nothing
        {"/opt/../kv", "/opt/../kv/a.ini", false},
        {"", "/a.ini", false},
        // a last component that Windows takes for a device, in every form
        {"/opt/kv", "/opt/kv/CON", false},
        {"/opt/kv", "/opt/kv/con", false},      // any case
        {"/opt/kv", "/opt/kv/com1.ini", false}, // any extension
        {"/opt/kv", "/opt/kv/Nul.a.ini", false},
        {"/opt/kv", "/opt/kv/AUX..", false}, // trailing dots
        {"/opt/kv", "/opt/kv/PRN  ", false}, // trailing blanks
        {"/opt/kv", "/opt/kv/lpt1 .ini", false},
        {"/opt/kv", "/opt/kv/COM0", false},
        {"/opt/kv", "/opt/kv/COM9.so", false},
        {"/opt/kv", "/opt/kv/LPT0", false},
        {"/opt/kv", "/opt/kv/lpt9", false},
        {"/opt/kv", "/opt/kv/CONIN$", false},
        {"/opt/kv", "/opt/kv/conout$.ini", false},
        {"/opt/kv", "/opt/kv/d/nul", false},
        // names that only start like one, and a device name before the last component
        {"/opt/kv", "/opt/kv/console.ini", true},
        {"/opt/kv", "/opt/kv/COM10", true},
        {"/opt/kv", "/opt/kv/LPT", true},
        {"/opt/kv", "/opt/kv/CONIN", true},
        {"/opt/kv", "/opt/kv/xcon", true},
        {"/opt/kv", "/opt/kv/aux-1.ini", true},
        {"/opt/kv", "/opt/kv/.con", true},
        {"/opt/kv", "/opt/kv/con/a.ini", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PathInsideRoot(c.root, c.path, PathRules::Posix), c.inside)
            << c.root << " | " << c.path;
}

TEST(DriverRoot, WindowsRulesTakeBothSeparatorsAndRefuseWhatWindowsReadsOtherwise) {
    const Case cases[] = {
        {"C:\\drv", "C:\\drv\\a.ini", true},
        {"C:\\drv\\", "C:\\drv\\a.ini", true},
        {"C:\\drv", "C:/drv/a.ini", true}, // both separators
        {"C:/drv", "C:\\drv\\sub/a.ini", true},
        {"C:\\", "C:\\a.ini", true},
        {"\\\\srv\\share\\drv", "\\\\srv\\share\\drv\\a.ini", true},
        {"\\\\srv\\share", "\\\\srv\\share\\a.ini", true},
        {"C:\\drv", "C:\\drvx\\a.ini", false}, // sibling
        {"C:\\drv", "D:\\drv\\a.ini", false},  // another drive
        {"C:\\drv", "C:drv\\a.ini", false},    // drive-relative
        {"C:\\drv", "\\drv\\a.ini", false},    // rooted, no drive
        {"C:\\drv", "drv\\a.ini", false},
        {"C:\\drv", "C:\\drv\\..\\x\\a.ini", false},
        {"C:\\drv", "C:\\drv/../x/a.ini", false},
        {"C:\\drv", "C:\\drv\\.\\a.ini", false},
        {"C:\\drv", "C:\\drv\\\\a.ini", false},
        {"C:\\drv", "C:\\drv\\a.ini.", false}, // a trailing dot is dropped by Windows
        {"C:\\drv", "C:\\drv\\a.ini ", false}, // so is a trailing blank
        {"C:\\drv", "C:\\drv\\d.\\a.ini", false},
        {"C:\\drv", "C:\\drv\\a.ini:stream", false}, // a ':' after the drive
        {"C:\\drv", "\\\\?\\C:\\drv\\a.ini", false},
        {"C:\\drv", "\\\\.\\C:\\drv\\a.ini", false},
        {"\\\\?\\C:\\drv", "\\\\?\\C:\\drv\\a.ini", false},
        {"\\\\srv\\share", "\\\\srv\\share", false},
        {"\\\\srv\\share\\drv", "\\\\srv\\other\\drv\\a.ini", false},
        {"\\\\srv\\share\\drv", "C:\\drv\\a.ini", false},
        {"C:\\drv", "\\\\srv\\share\\drv\\a.ini", false},
        {"\\\\srv", "\\\\srv\\a.ini", false}, // a server without a share
        {"C:\\drv", "", false},
        // a last component that Windows takes for a device, in every form
        {"C:\\drv", "C:\\drv\\CON", false},
        {"C:\\drv", "C:\\drv\\con", false},      // any case
        {"C:\\drv", "C:\\drv\\com1.ini", false}, // any extension
        {"C:\\drv", "C:\\drv\\Nul.a.ini", false},
        {"C:\\drv", "C:\\drv\\AUX..", false}, // trailing dots
        {"C:\\drv", "C:\\drv\\PRN  ", false}, // trailing blanks
        {"C:\\drv", "C:\\drv\\lpt1 .ini", false},
        {"C:\\drv", "C:\\drv\\COM0", false},
        {"C:\\drv", "C:\\drv\\COM9.dll", false},
        {"C:\\drv", "C:\\drv\\LPT0", false},
        {"C:\\drv", "C:/drv/lpt9", false},
        {"C:\\drv", "C:\\drv\\CONIN$", false},
        {"C:\\drv", "C:\\drv\\conout$.ini", false},
        {"C:\\drv", "C:\\drv\\d\\nul", false},
        {"\\\\srv\\share", "\\\\srv\\share\\COM1", false},
        // names that only start like one, and a device name before the last component
        {"C:\\drv", "C:\\drv\\console.ini", true},
        {"C:\\drv", "C:\\drv\\COM10", true},
        {"C:\\drv", "C:\\drv\\LPT", true},
        {"C:\\drv", "C:\\drv\\CONIN", true},
        {"C:\\drv", "C:\\drv\\xcon", true},
        {"C:\\drv", "C:\\drv\\aux-1.ini", true},
        {"C:\\drv", "C:\\drv\\.con", true},
        {"C:\\drv", "C:\\drv\\con\\a.ini", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PathInsideRoot(c.root, c.path, PathRules::Windows), c.inside)
            << c.root << " | " << c.path;
}

#ifdef _WIN32
// Names compare as the file system compares them; a short-name spelling of
// the root is another spelling, not resolved.
TEST(DriverRoot, WindowsComparesWithoutCaseAfterConversion) {
    const Case cases[] = {
        {"C:\\Windows\\System32\\spool\\DRIVERS\\w32x86",
         "c:\\windows\\system32\\SPOOL\\drivers\\W32X86\\a.ini", true},
        {"c:\\drv", "C:\\DRV\\a.ini", true},
        {"C:\\Program Files\\drv", "C:\\PROGRA~1\\drv\\a.ini", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PathInsideRoot(c.root, c.path), c.inside) << c.root << " | " << c.path;
}
#endif

// A root or a path takes at most 259 characters, as the path buffers hold:
// a longer one is refused, not cut to its first 259 (which, for a root
// followed by separators, would be the root itself).
TEST(DriverRoot, RootsAndPathsOf260CharactersOrMoreAreRefused) {
    struct Rules {
        PathRules rules;
        std::string root, separator;
    } rules[] = {{PathRules::Posix, "/opt/kv", "/"}, {PathRules::Windows, "C:\\drv", "\\"}};
    for (const Rules &r : rules) {
        const std::string file = r.root + r.separator + "a.ini";
        // the root with separators behind it, or a file in it, of a length
        auto rootOf = [&](size_t length) {
            return r.root + std::string(length - r.root.size(), r.separator[0]);
        };
        auto pathOf = [&](size_t length) {
            return r.root + r.separator + std::string(length - r.root.size() - 1, 'a');
        };
        const struct {
            std::string root, path;
            bool inside;
        } cases[] = {
            {r.root, pathOf(259), true},   {r.root, pathOf(260), false},
            {r.root, pathOf(1000), false}, {rootOf(259), file, true},
            {rootOf(260), file, false},    {rootOf(1000), file, false},
        };
        for (const auto &c : cases)
            EXPECT_EQ(PathInsideRoot(c.root.c_str(), c.path.c_str(), r.rules), c.inside)
                << "root of " << c.root.size() << ", path of " << c.path.size();
    }
}

// Only a whole ".." component counts, so "..kv.so" is an ordinary name. "sub/../x.dll" is refused
// although it would end up inside again, because components are judged one by one and not
// resolved.
TEST(DriverRoot, NamesFromTheIniFileStayRelativeAndNeverGoUp) {
    struct NameCase {
        const char *name;
        PathRules rules;
        bool acceptable;
    } cases[] = {
        {"kvjobcon.so", PathRules::Posix, true},
        {"sub/kvjobcon.so", PathRules::Posix, true},
        {"..kv.so", PathRules::Posix, true},
        {"/usr/lib/x.so", PathRules::Posix, false},
        {"../x.so", PathRules::Posix, false},
        {"sub/../../x.so", PathRules::Posix, false},
        {"sub/..", PathRules::Posix, false},
        {"a\\..\\x.so", PathRules::Posix, true}, // one name with backslashes
        {"kvjobcon.dll", PathRules::Windows, true},
        {"sub\\kvjobcon.dll", PathRules::Windows, true},
        {"C:\\x.dll", PathRules::Windows, false},
        {"C:x.dll", PathRules::Windows, false},
        {"\\x.dll", PathRules::Windows, false},
        {"/x.dll", PathRules::Windows, false},
        {"\\\\srv\\share\\x.dll", PathRules::Windows, false},
        {"..\\x.dll", PathRules::Windows, false},
        {"sub/../x.dll", PathRules::Windows, false},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(RelativeNameAcceptable(c.name, c.rules), c.acceptable) << c.name;
    // A null name is refused, so a caller need not test for it first.
    EXPECT_FALSE(RelativeNameAcceptable(nullptr));
}

// The platform's answer, with a root of the test's own, and the message
// boxes shown.
struct Platform {
    // Only the pointer is kept, so the text must outlive its use; the tests assign string
    // literals.
    const char *root = "";
    std::vector<std::string> boxes;
};

// Follows the two-step size convention: a null or too small buffer gets the size needed with the
// terminator, a large enough one the length without it. For "/opt/drv/", which has 9 characters, a
// size of 9 returns 10 and writes nothing, while a size of 10 copies the text and returns 9.
uint32_t FakeDriverDirectory(char *out, uint32_t size) {
    const char *root = kvtest::DoubleState<Platform>().root;
    const uint32_t length = static_cast<uint32_t>(std::strlen(root));
    if (!out || size <= length)
        return length + 1;
    std::memcpy(out, root, length + 1);
    return length;
}

// Caption and text are joined by '|' into one string per box, and null pointers become empty text,
// because a std::string must not be built from null.
void RecordMessageBox(const char *text, const char *caption) {
    kvtest::DoubleState<Platform>().boxes.push_back(std::string(caption ? caption : "") + "|" +
                                                    (text ? text : ""));
}

class DriverDirectory : public ::testing::Test {
protected:
    // The outside path lies in a sibling directory whose name begins like the root's, so comparing
    // plain prefixes would let it through. The Posix root has a trailing separator and the Windows
    // one has none, so both spellings pass through the platform's answer.
    DriverDirectory() {
#ifdef _WIN32
        root() = "C:\\drv";
        inside_ = "C:\\drv\\k.ini";
        outside_ = "C:\\drvx\\k.ini";
#else
        root() = "/opt/drv/";
        inside_ = "/opt/drv/k.ini";
        outside_ = "/opt/drvx/k.ini";
#endif
        fake_.table().getDriverDirectory = FakeDriverDirectory;
        fake_.table().messageBox = RecordMessageBox;
        fake_.install();
    }

    // Returns a reference to the pointer itself, so a test can assign another root and the fake
    // reports it from its next call on.
    const char *&root() {
        return fake_.state().root;
    }
    const std::vector<std::string> &boxes() const {
        return fake_.state().boxes;
    }

    // The fakes are plain functions without an object of their own and reach this state through
    // DoubleState.
    kvtest::Double<Platform> fake_;
    std::string inside_, outside_;
};

TEST_F(DriverDirectory, IsThePlatformsAnswerAndNothingWithoutOne) {
    EXPECT_TRUE(InsideDriverDirectory(inside_.c_str()));
    EXPECT_FALSE(InsideDriverDirectory(outside_.c_str()));
    {
        // While the platform call fails, even the inside path is refused: without a known root
        // nothing counts as inside.
        plat::fault::Scope failing(plat::fault::Rule{Kind::DriverDir, plat::fault::Side::Any,
                                                     plat::fault::kEveryCall,
                                                     plat::kErrorPathNotFound});
        EXPECT_FALSE(InsideDriverDirectory(inside_.c_str()));
        // One failure means that the platform was asked once and not tried again.
        EXPECT_EQ(plat::fault::failures(), 1u);
    }
    // The fake now returns length 0, and an empty answer is treated like no answer.
    root() = "";
    EXPECT_FALSE(InsideDriverDirectory(inside_.c_str()));
}

TEST_F(DriverDirectory, TheFirstRefusalFailsTheJobAndIsShownOnceWithThePathQuoted) {
    RefuseDriverPath(outside_.c_str()); // no job: nothing to report to
    EXPECT_TRUE(boxes().empty());

    auto job = std::make_unique<JobContext>();
    {
        DriverPathScope scope(*job);
        RefuseDriverPath(outside_.c_str());
        // The job has already been refused a path, so this second refusal adds no box; the one box
        // shown carries the first path.
        RefuseDriverPath("/elsewhere/x.so");
    }
    EXPECT_TRUE(job->jobFlags.has(kJobFailed));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].find("\"" + outside_ + "\""), std::string::npos) << boxes()[0];

    auto other = std::make_unique<JobContext>();
    {
        DriverPathScope scope(*other);
        { DriverPathScope inner(*job); }
        // The inner scope has ended without a refusal, so this must reach the outer job and leave
        // the inner one out.
        RefuseDriverPath("/elsewhere/x.so"); // the outer scope's job again
    }
    EXPECT_TRUE(other->jobFlags.has(kJobFailed));
    // Boxes are limited per job and not per process: the second job adds one of its own to the one
    // already there.
    EXPECT_EQ(boxes().size(), 2u);
    RefuseDriverPath(outside_.c_str()); // the scopes are gone
    EXPECT_EQ(boxes().size(), 2u);
}

} // namespace
