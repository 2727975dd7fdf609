// The two readings of a number setting: a JSON number alone, or a number
// or a text holding one, each up to the setting's largest value. The
// callers' tests keep only their own bounds.

#include <gtest/gtest.h>

#include "foundation/JsonSetting.h"

namespace {

using nlohmann::json;

// One parameter row holds the JSON value, the largest value allowed, and what each of the two
// readings must return, or kRefused.
struct ReadingCase {
    const char* name;
    json value;
    // The upper bound passed to both readings. A value above it is refused, e.g. 65536 when max is
    // 65535.
    std::uint64_t max;
    // -1 where the reading refuses the value.
    long long number;
    long long orText;
};

// Marks a refusal. No row expects a real -1, because every negative value in the table is refused.
constexpr long long kRefused = -1;

// Lets gtest name a row by its name field in failure output instead of dumping the struct's bytes.
void PrintTo(const ReadingCase& c, std::ostream* out)
{
    *out << c.name;
}

class JsonSettingReading : public ::testing::TestWithParam<ReadingCase> {};

// Runs one reading and turns a SettingError into kRefused, after checking the message and the
// error kind, so every refused row also checks the failure path. Results pass through long long,
// which holds every expected number in the table, 4294967295 included.
long long read(bool orText, const ReadingCase& c)
{
    try {
        return static_cast<long long>(orText ? JsonSetting::unsignedNumberOrText(c.value, "k", "a count", c.max)
                                             : JsonSetting::unsignedNumber(c.value, "k", "a count", c.max));
    } catch (const SettingError& error) {
        // The message quotes the key and the value as JSON text; for the row "08" it reads k: "08"
        // is not a count.
        EXPECT_EQ(std::string(error.what()), "k: " + c.value.dump() + " is not a count");
        // Only a type the reading does not convert at all ends a start.
        const bool converted = orText || c.value.is_number() || c.value.is_boolean();
        // unsignedNumberOrText reports every refusal as a Value error. For unsignedNumber, a
        // refused number or boolean is a Value error, while null or text is a Type error.
        EXPECT_EQ(error.kind(), converted ? SettingError::Kind::Value : SettingError::Kind::Type);
        return kRefused;
    }
}

TEST_P(JsonSettingReading, TakesOnlyWhatTheSettingHolds)
{
    // Both readings run on every row, so each row fixes the outcome for both of them.
    EXPECT_EQ(read(false, GetParam()), GetParam().number);
    EXPECT_EQ(read(true, GetParam()), GetParam().orText);
}

// Texts are always refused by unsignedNumber, and non-text values get the same result from both
// readings. Worked cases: "0177777" is octal 65535 and passes while "0200000" is 65536 and is
// refused; "0x1E" is 30, yet " 0x1E" is refused and " 036" reads as decimal 36. "27111.0" passes,
// while "27111." and "27111.05" do not.
INSTANTIATE_TEST_SUITE_P(
    Rules, JsonSettingReading,
    ::testing::Values(
        ReadingCase{"Integer", 30, 65535, 30, 30},
        ReadingCase{"TheLargestValue", 65535, 65535, 65535, 65535},
        ReadingCase{"OneOverTheLargest", 65536, 65535, kRefused, kRefused},
        ReadingCase{"ZeroFraction", 1000.0, 65535, 1000, 1000},
        ReadingCase{"Fraction", 1000.5, 65535, kRefused, kRefused},
        ReadingCase{"Negative", -1, 65535, kRefused, kRefused},
        ReadingCase{"Huge", 1e30, UINT64_MAX, kRefused, kRefused},
        ReadingCase{"Boolean", true, 65535, kRefused, kRefused},
        ReadingCase{"Null", nullptr, 65535, kRefused, kRefused},
        ReadingCase{"Text", "30", 65535, kRefused, 30},
        ReadingCase{"TextOfTheLargestValue", "65535", 65535, kRefused, 65535},
        ReadingCase{"TextOfTheLargest32BitValue", "4294967295", UINT32_MAX, kRefused, 4294967295},
        ReadingCase{"TextOneOverTheLargest", "65536", 65535, kRefused, kRefused},
        ReadingCase{"TextPastLongLong", "9223372036854775808", UINT64_MAX, kRefused, kRefused},
        ReadingCase{"TextWithBlanksAround", " 27107\t", 65535, kRefused, 27107},
        ReadingCase{"TextWithPlus", "+27108", 65535, kRefused, 27108},
        ReadingCase{"TextWithZeroFraction", "27111.0", 65535, kRefused, 27111},
        ReadingCase{"TextWithFraction", "27109.5", 65535, kRefused, kRefused},
        ReadingCase{"TextWithBareDot", "27111.", 65535, kRefused, kRefused},
        // Digits after a first fraction digit 0 count too.
        ReadingCase{"TextWithFractionAfterZero", "27111.05", 65535, kRefused, kRefused},
        ReadingCase{"TextWithFractionAfterZeros", "1414.0001", 65535, kRefused, kRefused},
        ReadingCase{"TextWithExponent", "1e+06", UINT32_MAX, kRefused, kRefused},
        ReadingCase{"TextWithUnit", "20s", 65535, kRefused, kRefused},
        ReadingCase{"TextNegative", "-1", 65535, kRefused, kRefused},
        ReadingCase{"TextMinusZero", "-0", 65535, kRefused, kRefused},
        ReadingCase{"EmptyText", "", 65535, kRefused, kRefused},
        ReadingCase{"Hex", "0x1E", 65535, kRefused, 30},
        ReadingCase{"Octal", "036", 65535, kRefused, 30},
        ReadingCase{"OctalOfTheLargestValue", "0177777", 65535, kRefused, 65535},
        ReadingCase{"OctalOneOverTheLargest", "0200000", 65535, kRefused, kRefused},
        ReadingCase{"OctalBadDigit", "08", 65535, kRefused, kRefused},
        ReadingCase{"Zero", "0", 65535, kRefused, 0},
        // The getter reads these as 36 and 0: a prefix counts only first.
        ReadingCase{"BlankThenOctal", " 036", 65535, kRefused, 36},
        ReadingCase{"BlankThenHex", " 0x1E", 65535, kRefused, kRefused},
        ReadingCase{"HexPrefixAlone", "0x", 65535, kRefused, kRefused},
        ReadingCase{"SecondHexPrefix", "0x0x1E", 65535, kRefused, kRefused},
        ReadingCase{"BlankAfterPrefix", "0x 1E", 65535, kRefused, kRefused},
        ReadingCase{"SignAfterPrefix", "0+36", 65535, kRefused, kRefused}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return std::string(info.param.name); });

} // namespace
