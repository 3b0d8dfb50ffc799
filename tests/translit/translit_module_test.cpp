// The transliteration library as the module uses it: a build of the module
// that loads the library from the build tree converts UCS-2BE text with
// BEHAV_NON_ID_TRANSLIT, and the library's answers come out as EUC-KR bytes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "generic_iconv/generic_iconv.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ModuleApi {
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_close) close = nullptr;
};

class TranslitModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        void *module = dlopen(ICV_MODULE_TRANSLIT, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        api_.open_attr =
            reinterpret_cast<decltype(api_.open_attr)>(dlsym(module, "_icv_open_attr"));
        api_.iconv = reinterpret_cast<decltype(api_.iconv)>(dlsym(module, "_icv_iconv"));
        api_.close = reinterpret_cast<decltype(api_.close)>(dlsym(module, "_icv_close"));
        ASSERT_TRUE(api_.open_attr && api_.iconv && api_.close);
    }

    struct Result {
        size_t ret;
        int err;
        size_t in_left;
        Bytes out;
    };

    // Converts the UCS-2 text with transliteration on, into exactly room bytes.
    Result convert(const std::u16string &text, size_t room) const {
        std::vector<char> in;
        for (char16_t c : text) {
            in.push_back(static_cast<char>(c >> 8));
            in.push_back(static_cast<char>(c & 0xFF));
        }
        std::vector<char> out(room);
        iconv_state *cd = api_.open_attr(BEHAV_NON_ID_TRANSLIT, nullptr);
        EXPECT_NE(cd, ICV_OPEN_FAILED);
        char *inp = in.data(), *outp = out.data();
        size_t in_left = in.size(), out_left = room;
        errno = 0;
        Result r;
        r.ret = api_.iconv(cd, &inp, &in_left, &outp, &out_left);
        r.err = errno;
        r.in_left = in_left;
        r.out.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(room - out_left));
        api_.close(cd);
        return r;
    }

    ModuleApi api_;
};

struct Row {
    std::u16string text;
    Bytes expected;
    size_t non_id_bytes;
};

TEST_F(TranslitModuleTest, AnswersBecomeEucKrBytes) {
    const Row rows[] = {
        {u"\uB620", {0xA4, 0xD4, 0xA4, 0xA8, 0xA4, 0xC7, 0xA4, 0xB1}, 2},
        {u"\u00E9", {'e'}, 2},
        {u"\u2014", {'-', '-'}, 2},
        {u"\u00A9", {'(', 'C', ')'}, 2},
        {u"\u20A9", {0xA3, 0xDC}, 2},
        {u"\u200B", {}, 2},
        {u"\uFFFD", {'?'}, 2},
        {u"A\uB620\u00E9\uAC00",
         {'A', 0xA4, 0xD4, 0xA4, 0xA8, 0xA4, 0xC7, 0xA4, 0xB1, 'e', 0xB0, 0xA1},
         4},
    };
    for (const Row &row : rows) {
        const Result r = convert(row.text, 64);
        EXPECT_EQ(r.ret, row.non_id_bytes) << "errno " << r.err;
        EXPECT_EQ(r.in_left, 0u);
        EXPECT_EQ(r.out, row.expected);
    }
}

// The eight bytes of a make-up sequence are written whole or not at all.
TEST_F(TranslitModuleTest, MakeUpSequenceNeedsRoomForAllEightBytes) {
    for (size_t room = 0; room < 8; ++room) {
        const Result r = convert(u"\uB620", room);
        EXPECT_EQ(r.ret, ICV_CONV_FAILED) << "room " << room;
        EXPECT_EQ(r.err, E2BIG) << "room " << room;
        EXPECT_EQ(r.in_left, 2u) << "room " << room;
        EXPECT_EQ(r.out, Bytes{}) << "room " << room;
    }
    EXPECT_EQ(convert(u"\uB620", 8).out.size(), 8u);
}

}  // namespace
