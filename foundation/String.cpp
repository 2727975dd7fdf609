#include "foundation/String.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace {

// Appends each run of characters that contains no delimiter; a delimiter right after another one
// gives an empty run, which is skipped, so "a,,b" split at "," gives "a" and "b".
template <typename Container>
void splitInto(Container& out, const std::string& text, const std::string& delims)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = text.find_first_of(delims, pos);
        if (next == std::string::npos) {
            next = text.size();
        }
        if (next > pos) {
            out.push_back(text.substr(pos, next - pos));
        }
        // Steps over the delimiter; at the end of the text next equals size, so pos passes size
        // and the loop stops.
        pos = next + 1;
    }
}

// NUL counts as blank here so the trim functions also strip padding from fixed-size buffers.
bool isBlankOrNul(char c)
{
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

// The value of c as a digit of base (8, 10 or 16); -1 when it is none.
int digitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

// Unlike digitValue it throws instead of returning -1, so fromHex stops at the first bad
// character.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    throw std::invalid_argument("Not a hex digit!");
}

} // namespace

std::list<std::string> String::tokenize(const std::string& text, const std::string& delims)
{
    std::list<std::string> out;
    splitInto(out, text, delims);
    return out;
}

std::vector<std::string> String::tokenizeV(const std::string& text, const std::string& delims)
{
    std::vector<std::string> out;
    splitInto(out, text, delims);
    return out;
}

std::string& String::toUpper(std::string& text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string& String::toLower(std::string& text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string String::toLower(const std::string& text)
{
    std::string copy = text;
    return toLower(copy);
}

// Any text outside the four words, including an empty one, is false.
bool String::toBool(const std::string& text)
{
    const std::string lower = toLower(text);
    return lower == "on" || lower == "true" || lower == "high" || lower == "1";
}

std::string String::fromBool(bool value)
{
    return value ? "true" : "false";
}

bool String::isNumeric(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    const char first = text[0];
    // strtol skips leading blanks, so this check is what rejects " 5"; a lone "+" passes it but
    // strtol reads nothing, so end stays at begin and the result is false.
    if (first != '+' && first != '-' && !std::isdigit(static_cast<unsigned char>(first))) {
        return false;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtol(begin, &end, 10);
    // Compared with the size, not with '\0', so an embedded NUL is not a number's end.
    return end == begin + text.size();
}

long long String::toInteger(const std::string& text, int base)
{
    return readInteger(text, base).value;
}

String::IntegerReading String::readInteger(const std::string& text, int base)
{
    // A base-0 prefix is taken before the reading proper, which then skips
    // blanks and a sign as a string stream does.
    IntegerReading reading;
    std::size_t pos = 0;
    // Only a lower-case "0x" selects hex. A leading '0' selects octal, and end is already 1 so
    // that a lone "0" reports one character read.
    if (base == 0) {
        if (text.compare(0, 2, "0x") == 0) {
            base = 16;
            pos = 2;
        } else if (!text.empty() && text[0] == '0') {
            base = 8;
            pos = 1;
            reading.end = 1;
        } else {
            base = 10;
        }
    } else if (base != 8 && base != 16) {
        base = 10;
    }
    const std::size_t prefixEnd = pos;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
    }
    // For base 16 an "0x" or "0X" after the sign is skipped, so "-0x1A" reads -26.
    if (base == 16 && text.compare(pos, 1, "0") == 0 && pos + 1 < text.size() &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        pos += 2;
    }
    const std::size_t first = pos;
    // A negative number may reach one more than LLONG_MAX, since LLONG_MIN's magnitude is 2^63.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : static_cast<unsigned long long>(LLONG_MAX);
    unsigned long long magnitude = 0;
    for (int digit; pos < text.size() && (digit = digitValue(text[pos], base)) >= 0; ++pos) {
        // Checks whether magnitude*base+digit would exceed limit without computing it. In base 10,
        // magnitude 922337203685477580 with digit 7 still fits (limit 9223372036854775807), but
        // digit 8 does not. The loop keeps reading digits after an overflow so that end still
        // lands past the whole number.
        if (magnitude > (limit - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) {
            reading.inRange = false;
        } else {
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        }
    }
    if (pos == first) {
        // At most an octal prefix's "0" was read: 0 all the same.
        return reading;
    }
    // A base-0 prefix followed directly by digits reports digits at 0: "0x1F" gives digits 0, end
    // 4, value 31, while "  -42" in base 10 gives digits 3, end 5, value -42.
    reading.digits = prefixEnd > 0 && first == prefixEnd ? 0 : first;
    reading.end = pos;
    if (!reading.inRange) {
        reading.value = negative ? LLONG_MIN : LLONG_MAX;
    } else if (negative) {
        // The magnitude 2^63 is set directly to LLONG_MIN because it cannot be cast to long long
        // before being negated.
        reading.value = magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
    } else {
        reading.value = static_cast<long long>(magnitude);
    }
    return reading;
}

std::string String::fromInteger(long long value, int base, int width, char fill)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // setw applies only to the next insertion, which is the number itself.
    out << std::setw(width) << std::setfill(fill);
    if (base == 16) {
        out << std::hex << static_cast<unsigned long long>(value);
    } else {
        out << std::dec << value;
    }
    return out.str();
}

double String::toDouble(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    return value;
}

std::string String::fromDouble(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

std::string String::format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string result = vformat(fmt, args);
    va_end(args);
    return result;
}

std::string String::vformat(const char* fmt, va_list args)
{
    // Most texts (every log line) fit the stack buffer and are formatted once.
    char buffer[512];
    // The first vsnprintf uses up args, so the copy keeps the arguments for a second pass when the
    // text does not fit the buffer.
    va_list retry;
    va_copy(retry, args);
    const int n = std::vsnprintf(buffer, sizeof(buffer), fmt, args);

    std::string result;
    // n is the full length without the NUL. The string gets one extra byte for vsnprintf's
    // terminator, which is then cut off. An n of zero or below gives the empty string.
    if (n >= static_cast<int>(sizeof(buffer))) {
        result.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&result[0], result.size(), fmt, retry);
        result.resize(static_cast<size_t>(n));
    } else if (n >= 1) {
        result.assign(buffer, static_cast<size_t>(n));
    }
    va_end(retry);
    return result;
}

std::vector<uint8_t> String::fromHex(const std::string& text)
{
    if (text.size() % 2 != 0) {
        throw std::invalid_argument("Odd length!");
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        // The first digit of each pair is the high nibble: "0A" gives 10 and "A0" gives 160.
        bytes.push_back(static_cast<uint8_t>(hexDigitValue(text[i]) << 4 | hexDigitValue(text[i + 1])));
    }
    return bytes;
}

std::string String::toHex(const std::vector<uint8_t>& data)
{
    return toHex(data.data(), data.size());
}

std::string String::toHex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high nibble comes first, so 0xA5 gives "A5".
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

std::string& String::ltrim(std::string& text)
{
    size_t first = 0;
    while (first < text.size() && isBlankOrNul(text[first])) {
        ++first;
    }
    text.erase(0, first);
    return text;
}

std::string& String::rtrim(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && isBlankOrNul(text[end - 1])) {
        --end;
    }
    text.erase(end);
    return text;
}

std::string& String::trim(std::string& text)
{
    // Trimming the left first means rtrim scans only what is left; an all-blank text ends up
    // empty.
    return rtrim(ltrim(text));
}

std::string& String::removeTrailingNewLineChar(std::string& text)
{
    // For "a\r\n" this removes the '\n' at 2 and then the '\r' at 1, leaving "a".
    const size_t lf = text.rfind('\n');
    if (lf != std::string::npos) {
        text.erase(lf, 1);
    }
    const size_t cr = text.rfind('\r');
    if (cr != std::string::npos) {
        text.erase(cr, 1);
    }
    return text;
}

std::string& String::removeComments(std::string& text, const std::string& markers)
{
    const size_t cut = text.find_first_of(markers);
    if (cut != std::string::npos) {
        text.erase(cut);
    }
    return text;
}

std::string String::extract(const std::string& text, const std::string& start, const std::string& end, size_t pos)
{
    // Only one character of start has to match, but start's full length is skipped: "key=[v]" with
    // start "[", end "]" finds 4, begins at 5, stops at 6 and gives "v".
    const size_t found = text.find_first_of(start, pos);
    if (found == std::string::npos) {
        return std::string();
    }
    const size_t begin = found + start.size();
    if (begin > text.size()) {
        throw std::out_of_range("String::extract: start past the end of the text");
    }
    const size_t stop = text.find_first_of(end, begin);
    return text.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin);
}
