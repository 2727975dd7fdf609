// The system, display, audio and LCD commands that take arguments.

#include "app/TCPService.h"
#include "foundation/String.h"

namespace tavo::Board::TCP {

namespace {

// Built once; every parse failure below returns this same text, "error,2,Malformed packet
// received".
const std::string kMalformed = Service::renderErrorCode(ErrorCode::MalformedRequest);

bool isHexNumber(const std::string& text)
{
    // Hex digits only, with no sign or "0x" prefix; an empty text is refused, so "ff" passes while
    // "0xff" and "" do not.
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

} // namespace

std::string Service::buzzerPlay(const Tokens& tokens)
{
    long long on = 0;
    long long off = 0;
    long long repeat = 0;
    // The on and off times at tokens 1 and 2 are required.
    if (!numberAt(tokens, 1, on) || !numberAt(tokens, 2, off))
        return kMalformed;
    // Repeat is read only when exactly four tokens arrive; with three or five tokens it stays 0.
    if (tokens.size() == 4 && !numberAt(tokens, 3, repeat))
        return kMalformed;
    return renderErrorCode(manager->buzzerPlay(static_cast<uint16_t>(on), static_cast<uint16_t>(off),
                                               static_cast<uint8_t>(repeat)));
}

std::string Service::firmwareUpdate(const Tokens& tokens)
{
    if (tokens.size() < 2)
        return kMalformed;
    // The second token is passed as it is, and any later tokens are ignored.
    return renderErrorCode(manager->firmwareUpdate(tokens[1]));
}

std::string Service::debugEnabledSet(const Tokens& tokens)
{
    if (tokens.size() < 2)
        return kMalformed;
    // Only "on" or "1" enable debugging; any other text, such as "ON" or "true", disables it.
    return renderErrorCode(manager->debugEnabledSet(tokens[1] == "on" || tokens[1] == "1"));
}

std::string Service::displayBrightnessSet(const Tokens& tokens)
{
    return exactlyOneNumber(tokens,
                            [this](long long level) { return manager->displayBrightnessSet(uint8_t(level)); });
}

std::string Service::displayBrightnessModeSet(const Tokens& tokens)
{
    // Any non-zero number selects the mode, and 0 clears it.
    return exactlyOneNumber(tokens, [this](long long mode) { return manager->displayBrightnessModeSet(mode != 0); });
}

std::string Service::audioChannelSelectedSet(const Tokens& tokens)
{
    return exactlyOneNumber(tokens,
                            [this](long long channel) { return manager->audioChannelSelectedSet(int(channel)); });
}

std::string Service::audioMutedSet(const Tokens& tokens)
{
    return exactlyOneNumber(tokens, [this](long long muted) { return manager->audioMutedSet(muted != 0); });
}

std::string Service::lcdFontSet(const Tokens& tokens)
{
    long long font = 0;
    long long spacing = 0;
    if (!numberAt(tokens, 1, font))
        return kMalformed;
    // The range is checked here, before the manager sees the value: 0 up to kMaxFont inclusive.
    if (font < 0 || font > kMaxFont)
        return renderErrorCode(ErrorCode::InvalidArgument);
    ErrorCode result = manager->lcdTextFontSet(static_cast<unsigned long>(font));
    // A spacing that is no number is ignored.
    if (result == ErrorCode::Ok && numberAt(tokens, 2, spacing))
        result = manager->lcdTextSpacingSet(int(spacing));
    return renderErrorCode(result);
}

std::string Service::lcdDrawText(const Tokens& tokens)
{
    long long x = 0;
    long long y = 0;
    long long width = 0;
    long long height = 0;
    // Needs x, y and the text; a text longer than LPCDriver::kMaxScreenText counts as malformed,
    // not as an invalid argument.
    if (tokens.size() < 4 || !numberAt(tokens, 1, x) || !numberAt(tokens, 2, y)
        || tokens[3].size() > LPCDriver::kMaxScreenText)
        return kMalformed;
    // Width and height are read only when exactly six tokens arrive; otherwise both stay 0 and are
    // passed on as 0.
    if (tokens.size() == 6 && (!numberAt(tokens, 4, width) || !numberAt(tokens, 5, height)))
        return kMalformed;
    unsigned id = 0;
    return renderErrorCode(manager->lcdDrawText(id, tokens[3], int(x), int(y), int(width), int(height)));
}

std::string Service::lcdTextAlignSet(const Tokens& tokens)
{
    long long align = 0;
    if (!numberAt(tokens, 1, align))
        return kMalformed;
    // Bits 0 and 4 centre, bit 5 middle: right and bottom are not reachable.
    const auto horizontal = (align & 0x11) ? Screen::Align::Horizontal::centre : Screen::Align::Horizontal::left;
    const auto vertical = (align & 0x20) ? Screen::Align::Vertical::middle : Screen::Align::Vertical::top;
    return renderErrorCode(manager->lcdTextAlignSet(horizontal, vertical));
}

std::string Service::lcdDrawBitmap(const Tokens& tokens)
{
    long long bank = 0;
    long long x = 0;
    long long y = 0;
    long long width = 0;
    // Six tokens are required: bank, x, y, width and height.
    if (tokens.size() < 6 || !numberAt(tokens, 1, bank) || !numberAt(tokens, 2, x) || !numberAt(tokens, 3, y)
        || !numberAt(tokens, 4, width))
        return kMalformed;
    const long long height = String::toInteger(tokens[5], 0);
    unsigned id = 0;
    const ErrorCode result = manager->lcdDrawBitmap(id, int(bank), int(x), int(y), int(width), int(height));
    // On success the reply carries the new object's id in lowercase hex, e.g. id 255 gives
    // "ok,ff", which is the form lcdRemoveObject parses back.
    return result == ErrorCode::Ok ? String::format("ok,%x", id) : renderErrorCode(result);
}

std::string Service::lcdBacklightSet(const Tokens& tokens)
{
    long long red = 0;
    long long green = 0;
    long long blue = 0;
    if (!numberAt(tokens, 1, red) || !numberAt(tokens, 2, green) || !numberAt(tokens, 3, blue))
        return kMalformed;
    return renderErrorCode(manager->lcdBacklightColorSet(Color(uint8_t(red), uint8_t(green), uint8_t(blue))));
}

std::string Service::lcdRemoveObject(const Tokens& tokens)
{
    if (tokens.size() < 2 || !isHexNumber(tokens[1]))
        return kMalformed;
    // isHexNumber has already made sure only hex digits reach the base-16 parse, so "ff" removes
    // object 255.
    return renderErrorCode(manager->lcdRemoveObject(static_cast<unsigned>(String::toInteger(tokens[1], 16))));
}

} // namespace tavo::Board::TCP
