// The format writer: walks the text and expands its directives.
#include "stream/format_stream.h"

#include "stream/output_stream.h"

#include <cstdarg>
#include <cstring>
#include <type_traits>

namespace {

// Arguments as a packed run of little-endian bytes; what lies past end reads as 0.
class PackedArguments {
public:
    PackedArguments(const uint8_t *at, const uint8_t *end) : at_(at), end_(end) {}

    uint16_t take16() { return static_cast<uint16_t>(take(2)); }
    uint32_t take32() { return static_cast<uint32_t>(take(4)); }
    const char *takeText() {
        return reinterpret_cast<const char *>(static_cast<uintptr_t>(take(sizeof(void *))));
    }

private:
    uint64_t take(uint32_t width) {
        uint64_t value = 0;
        for (uint32_t i = 0; i < width; ++i) {
            if (at_ != nullptr && at_ < end_)
                value |= static_cast<uint64_t>(*at_++) << (8 * i);
        }
        return value;
    }

    const uint8_t *at_;
    const uint8_t *end_;
};

#if !defined(__i386__)
// Arguments as the C calling convention passes them on targets where they
// do not lie packed: every one a 32-bit value, %s a pointer.
struct VariadicArguments {
    va_list list;

    uint16_t take16() { return static_cast<uint16_t>(va_arg(list, uint32_t)); }
    uint32_t take32() { return va_arg(list, uint32_t); }
    const char *takeText() { return va_arg(list, const char *); }
};
#endif

template <class Arguments>
void ExpandText(OutputStream *stream, const char *text, Arguments &arguments) {
    const char *at = text;
    while (*at != '\0') {
        if (*at != '%') {
            PutStreamChar(stream, static_cast<uint8_t>(*at++));
            continue;
        }
        const char directive = at[1];
        if (directive == '\0')
            break; // a lone % at the end: nothing is read past the terminator
        at += 2;
        switch (directive) {
        case '%':
            PutStreamChar(stream, '%');
            break;
        case 'c':
            PutStreamChar(stream, arguments.take32() & 0xFF);
            break;
        case 'd':
            PutSigned16(stream, static_cast<int16_t>(arguments.take16()));
            break;
        case 'u':
            if (*at == 'l') {
                ++at;
                PutUnsigned32(stream, arguments.take32());
            } else {
                PutUnsigned16(stream, arguments.take16());
            }
            break;
        case 'l':
            PutSigned32(stream, static_cast<int32_t>(arguments.take32()));
            break;
        case 's':
            PutText(stream, arguments.takeText());
            break;
        case 'T':
            PutThousandths(stream, static_cast<int32_t>(arguments.take32()));
            break;
        default:
            break; // unknown directive: both bytes are skipped
        }
    }
}

} // namespace

int32_t FormatStreamBytes(OutputStream *stream, const char *text, const uint8_t *arguments,
                          const uint8_t *end) {
    if (!StreamUsable(stream) || text == nullptr)
        return 0;
    PackedArguments packed(arguments, end);
    ExpandText(stream, text, packed);
    return 1;
}

int32_t KV_CALL FormatStream(OutputStream *stream, const char *text, ...) {
    if (!StreamUsable(stream) || text == nullptr)
        return 0;
    va_list list;
    va_start(list, text);
#if defined(__i386__)
    // cdecl on i686: the arguments lie packed on the stack behind text. No
    // directive is shorter than two text bytes or takes more than four
    // argument bytes, which bounds the run the text can ask for.
    static_assert(std::is_pointer_v<va_list>);
    const auto *area = reinterpret_cast<const uint8_t *>(list);
    PackedArguments packed(area, area + 2 * std::strlen(text));
    ExpandText(stream, text, packed);
#else
    VariadicArguments variadic;
    va_copy(variadic.list, list);
    ExpandText(stream, text, variadic);
    va_end(variadic.list);
#endif
    va_end(list);
    return 1;
}
