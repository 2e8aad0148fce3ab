/*
 * Holds the one options object the emulator reads, and parses a MAJOR.MINOR version text.
 */
#include "options.h"

EmulatorOptions options;

bool ParseVersion(const std::string& text, uint8_t& major, uint8_t& minor) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    auto part = [](const std::string& digits, uint8_t& value) {
        // At most three digits, so std::stoi cannot overflow; a sign or a second dot is refused
        // here too.
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const int number = std::stoi(digits);
        if (number > 255) return false;
        value = static_cast<uint8_t>(number);
        return true;
    };
    return part(text.substr(0, dot), major) && part(text.substr(dot + 1), minor);
}
