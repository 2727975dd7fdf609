#include "foundation/JsonSetting.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "foundation/JsonText.h"
#include "foundation/String.h"

SettingError::SettingError(const std::string& where, const std::string& reason, Kind kind)
    : std::runtime_error(where + ": " + reason), mWhere(where), mReason(reason), mKind(kind)
{
}

SettingError SettingError::inSection(const std::string& section) const
{
    return SettingError(section + "/" + mWhere, mReason, mKind);
}

SettingError SettingError::inFile(const std::string& file) const
{
    return SettingError(file + ": " + mWhere, mReason, mKind);
}

namespace JsonSetting
{

namespace {

[[noreturn]] void refuse(const nlohmann::json& value, const std::string& key, const std::string& expected,
                         SettingError::Kind kind = SettingError::Kind::Type)
{
    // Cut: the value may be a long text from a file.
    throw SettingError(key, JsonText::forLog(value) + " is not " + expected, kind);
}

// A number or a boolean is read as a number by a plain conversion; only
// its value is out of the setting's reach.
SettingError::Kind kindOf(const nlohmann::json& value)
{
    return value.is_number() || value.is_boolean() ? SettingError::Kind::Value : SettingError::Kind::Type;
}

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Only blanks and one "+" stand before the number's digits (a blank or a
// sign after a base prefix, or a second "0x", is no plain number).
bool plainLead(const std::string& text, std::size_t digits)
{
    std::size_t pos = 0;
    while (pos < digits && isBlank(text[pos])) {
        ++pos;
    }
    return pos == digits || (pos + 1 == digits && text[pos] == '+');
}

// After the number only a fraction of zeros ("27111.0") and blanks follow.
bool plainTail(const std::string& text, std::size_t end)
{
    std::size_t pos = end;
    if (pos < text.size() && text[pos] == '.') {
        if (text.compare(pos + 1, 1, "0") != 0) {
            return false;
        }
        pos = std::min(text.find_first_not_of('0', pos + 1), text.size());
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), isBlank);
}

// 2^64, exactly representable: every double below it fits in 64 bits.
constexpr double kUnsignedEnd = 18446744073709551616.0;

} // namespace

std::uint64_t unsignedNumber(const nlohmann::json& value, const std::string& key, const std::string& expected,
                             std::uint64_t max)
{
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        // The negated test also refuses a NaN.
        if (!(real >= 0.0 && real < kUnsignedEnd) || std::trunc(real) != real) {
            refuse(value, key, expected, kindOf(value));
        }
        number = static_cast<std::uint64_t>(real);
    } else {
        refuse(value, key, expected, kindOf(value));
    }
    if (number > max) {
        refuse(value, key, expected, kindOf(value));
    }
    return number;
}

std::uint64_t unsignedNumberOrText(const nlohmann::json& value, const std::string& key, const std::string& expected,
                                   std::uint64_t max)
{
    if (!value.is_string()) {
        if (!value.is_number() && !value.is_boolean()) {
            refuse(value, key, expected, SettingError::Kind::Value);
        }
        return unsignedNumber(value, key, expected, max);
    }
    // Read as the setting's getter reads it, so that what is taken here is
    // the number the component then uses.
    const std::string& text = value.get_ref<const std::string&>();
    const String::IntegerReading reading = String::readInteger(text, 0);
    if (reading.end == 0 || !reading.inRange || reading.value < 0 ||
        static_cast<unsigned long long>(reading.value) > max || !plainLead(text, reading.digits) ||
        !plainTail(text, reading.end)) {
        refuse(value, key, expected, SettingError::Kind::Value);
    }
    return static_cast<std::uint64_t>(reading.value);
}

std::string upTo(const std::string& expected, std::uint64_t max)
{
    return expected + " up to " + std::to_string(max);
}

bool boolean(const nlohmann::json& value, const std::string& key)
{
    if (!value.is_boolean()) {
        refuse(value, key, "a boolean");
    }
    return value.get<bool>();
}

std::string text(const nlohmann::json& value, const std::string& key)
{
    if (!value.is_string()) {
        refuse(value, key, "a text");
    }
    return value.get<std::string>();
}

}
