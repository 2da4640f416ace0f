// Text helpers of the crash reports, written for signal handlers: they touch
// nothing but their arguments.
#include "diagnostics/crash_format.h"

namespace {

// Builds report text one character at a time through Out, which counts every character but stores
// only those that fit, so a caller can compare the returned length with its capacity. The
// formatter walks the format string, takes arguments as the conversions ask for them, and sends
// numbers through digit conversion into the shared padding step. The UTC text is built with that
// same formatter, while JSON escaping stands apart and relies on the UTF-8 check to step by whole
// characters.
struct Out {
    char *buf;
    size_t cap;
    size_t n;  // length so far, also past cap
    void put(char c) {
        // The last byte is kept for the NUL. Written as n + 1 < cap because cap - 1 would wrap
        // when cap is 0.
        if (n + 1 < cap) buf[n] = c;
        n++;
    }
};

// One converted field: sign, zero fill or blank padding up to width, digits.
void put_field(Out &o, const char *digits, size_t len, bool negative, unsigned width, bool zero) {
    // The sign counts towards the width: -5 with "%04d" has body 2 and pad 2, giving "-005".
    const size_t body = len + (negative ? 1 : 0);
    size_t pad = width > body ? width - body : 0;
    // Blanks go before the sign, zeros after it.
    if (!zero)
        while (pad--) o.put(' ');
    if (negative) o.put('-');
    if (zero)
        while (pad--) o.put('0');
    for (size_t i = 0; i < len; i++) o.put(digits[i]);
}

void put_number(Out &o, unsigned long long v, unsigned base, bool negative, unsigned width, bool zero) {
    // The longest case, a 64-bit value in base 10, takes 20 digits.
    char tmp[24];
    size_t len = 0;
    // Runs at least once, so 0 still yields one digit. Digits come out lowest first and are
    // reversed below.
    do {
        const unsigned d = (unsigned)(v % base);
        tmp[len++] = (char)(d < 10 ? '0' + d : 'A' + d - 10);
        v /= base;
    } while (v);
    char digits[24];
    for (size_t i = 0; i < len; i++) digits[i] = tmp[len - 1 - i];
    put_field(o, digits, len, negative, width, zero);
}

}  // namespace

int psx_crash_vformat(char *buf, size_t cap, const char *fmt, va_list ap) {
    Out o{buf, cap, 0};
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            o.put(*p);
            continue;
        }
        p++;
        if (*p == '%') {
            o.put('%');
            continue;
        }
        bool zero = false;
        if (*p == '0') {
            zero = true;
            p++;
        }
        unsigned width = 0;
        while (*p >= '0' && *p <= '9') {
            // Stops growing at 4096 so that a long width cannot overflow, while its remaining
            // digits are still consumed.
            if (width < 4096) width = width * 10 + (unsigned)(*p - '0');
            p++;
        }
        int longs = 0;
        while (*p == 'l' && longs < 2) {
            longs++;
            p++;
        }
        switch (*p) {
        case 'd': {
            long long v = longs == 2 ? va_arg(ap, long long) : longs == 1 ? va_arg(ap, long) : va_arg(ap, int);
            const bool neg = v < 0;
            // Negated as unsigned, because the lowest long long has no positive counterpart.
            const unsigned long long mag = neg ? 0ull - (unsigned long long)v : (unsigned long long)v;
            put_number(o, mag, 10, neg, width, zero);
            break;
        }
        case 'u':
        case 'X': {
            unsigned long long v = longs == 2   ? va_arg(ap, unsigned long long)
                                   : longs == 1 ? va_arg(ap, unsigned long)
                                                : va_arg(ap, unsigned);
            put_number(o, v, *p == 'u' ? 10 : 16, false, width, zero);
            break;
        }
        case 'c': {
            const char c = (char)va_arg(ap, int);
            put_field(o, &c, 1, false, width, false);
            break;
        }
        case 's': {
            if (longs) return -1;
            const char *s = va_arg(ap, const char *);
            if (!s) s = "(null)";
            size_t len = 0;
            while (s[len]) len++;
            put_field(o, s, len, false, width, false);
            break;
        }
        default:
            // A format ending in a lone '%' also lands here, and returning keeps the loop from
            // stepping past its NUL.
            if (cap) buf[0] = '\0';
            return -1;
        }
    }
    // Cut text is still terminated, in the last byte.
    if (cap) buf[o.n < cap ? o.n : cap - 1] = '\0';
    return o.n > 0x7FFFFFFFu ? -1 : (int)o.n;
}

int psx_crash_format(char *buf, size_t cap, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = psx_crash_vformat(buf, cap, fmt, ap);
    va_end(ap);
    return n;
}

int psx_crash_utc_text(int64_t seconds, char *out, size_t cap) {
    if (!cap) return 0;
    out[0] = '\0';
    // 253402300799 is 9999-12-31T23:59:59Z.
    if (seconds < 0 || seconds > 253402300799ll) return 0;
    const int64_t days = seconds / 86400;
    const int64_t rem = seconds % 86400;
    // Civil date from a day count: 400-year eras of 146097 days that start
    // on 1 March, so the leap day is the last day of its year.
    const int64_t z = days + 719468;
    // Day 0 (1970-01-01) gives z = 719468, era 4 and day of era 135080.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year of the era; 135080 gives 369,
    // and day of year 306.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, and each five span 153 days. Day 306 gives mp 10 and day 1, which
    // is 1 January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, hence the extra 1: 369
    // + 1600 + 1 = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int n = psx_crash_format(out, cap, "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)year, (int)month, (int)day,
                                   (int)(rem / 3600), (int)(rem / 60 % 60), (int)(rem % 60));
    // A date that does not fit is emptied, not left cut short.
    if (n < 0 || (size_t)n >= cap) {
        out[0] = '\0';
        return 0;
    }
    return n;
}

namespace {

// Length of the valid UTF-8 character at s (1-4), or 0 when the bytes there
// are not one.
size_t utf8_char(const unsigned char *s) {
    const unsigned c = s[0];
    if (c < 0x80) return 1;
    auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
    // C0 and C1 could only start overlong forms. In all branches a NUL fails the test and ends the
    // chain, so nothing past the terminator is read.
    if (c >= 0xC2 && c <= 0xDF) return cont(s[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // The E0 bound rejects overlong forms, the ED bound surrogates.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return s[1] >= lo && s[1] <= hi && cont(s[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // F0 is bounded against overlong forms, F4 against values above U+10FFFF.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= lo && s[1] <= hi && cont(s[2]) && cont(s[3]) ? 4 : 0;
    }
    return 0;
}

}  // namespace

size_t psx_crash_json_escape(const char *src, char *out) {
    size_t n = 0;
    if (src) {
        const unsigned char *s = (const unsigned char *)src;
        while (*s) {
            if (*s < 0x20) {
                s++;
                continue;
            }
            size_t len = utf8_char(s);
            const char *piece = (const char *)s;
            size_t take = len;
            if (len == 0) {  // one bad byte
                piece = "?";
                take = 1;
                len = 1;
            }
            const bool esc = *s == '"' || *s == '\\';
            // Counts the backslash too, so an escape pair is not split: at n = 518 a quote needs 2
            // bytes and stops the loop.
            if (n + take + (esc ? 1 : 0) > PSX_CRASH_ESCAPE_MAX) break;
            if (esc) out[n++] = '\\';
            for (size_t i = 0; i < take; i++) out[n++] = piece[i];
            s += len;
        }
    }
    out[n] = '\0';
    return n;
}
