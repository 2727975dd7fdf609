#pragma once
// Reading one setting from a JSON value that a file or a remote peer gave.
// A value the setting cannot hold as it is (another type, a negative or a
// fractional number where a count is meant, a number past the setting's
// range) is refused with an error that names its key path, instead of being
// converted into another setting. Pure functions; any thread may call them.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// what() is "<where>: <reason>", for example
// "device/statusPeriod: 1e+30 is not an unsigned number of milliseconds".
class SettingError : public std::runtime_error
{
public:
    // What was refused: a value of a type the setting reads but cannot
    // hold as it is (a number past its range, negative or fractional; for
    // a setting that takes a text, any value), or one of another type.
    enum class Kind { Value, Type };

    SettingError(const std::string& where, const std::string& reason, Kind kind = Kind::Type);

    // The same error as the section holding the setting sees it: "<section>/<where>".
    SettingError inSection(const std::string& section) const;
    // The same error as the file holding it sees it: "<file>: <where>".
    SettingError inFile(const std::string& file) const;

    // The key path of the setting (after inFile, the file and the path).
    const std::string& where() const { return mWhere; }
    Kind kind() const { return mKind; }

private:
    std::string mWhere;
    std::string mReason;
    Kind mKind;
};

namespace JsonSetting
{

// The value of the setting at key as an unsigned integer of at most max: an
// integer, or a floating-point number that holds one exactly (1000.0, as
// files written by hand may have it). Throws SettingError(key, "<value> is
// not <expected>") for anything else: of Kind::Value for a number or a
// boolean, of Kind::Type for another type.
std::uint64_t unsignedNumber(const nlohmann::json& value, const std::string& key, const std::string& expected,
                             std::uint64_t max = UINT64_MAX);
// unsignedNumber, where a text is taken too when String::toInteger with
// base 0 reads it whole as such a number ("30", "0x1E" and "036" are 30):
// blanks around it, a leading "+" and a fraction of zeros ("30.0") are
// allowed; a minus, a blank or a sign after a base prefix, and any other
// character are not. A text past the largest long long is refused. Every
// refusal is of Kind::Value.
std::uint64_t unsignedNumberOrText(const nlohmann::json& value, const std::string& key, const std::string& expected,
                                   std::uint64_t max);
// expected followed by " up to <max>", the bound named by its number.
std::string upTo(const std::string& expected, std::uint64_t max);
// Throws SettingError(key, "<value> is not a boolean") for any other type.
bool boolean(const nlohmann::json& value, const std::string& key);
// Throws SettingError(key, "<value> is not a text") for any other type.
std::string text(const nlohmann::json& value, const std::string& key);

}
