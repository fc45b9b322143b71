// The locale's character set through glibc: newlocale and nl_langinfo_l find its name
// without touching the process's own locale, iconv converts. Each direction keeps one
// conversion descriptor for the life of the process.
#include "door/platform/locale_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <stdint.h>
#include <stdlib.h>

#include "door/base/text_rules.h"

static char CharsetName[64];

// The part of a locale name between '.' and '@' ("de_DE.ISO-8859-15@euro"), or "".
static void CharsetFromLocaleName(const char* name, char* out, size_t size) {
    out[0] = '\0';
    const char* dot = name != nullptr ? strchr(name, '.') : nullptr;
    if (dot == nullptr) {
        return;
    }
    size_t n = strcspn(dot + 1, "@");
    n = n < size - 1 ? n : size - 1;
    memcpy(out, dot + 1, n);
    out[n] = '\0';
}

// The locale name that counts for LC_CTYPE, as setlocale would pick it.
static const char* CtypeLocaleName() {
    static constexpr const char* Vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* var : Vars) {
        const char* value = getenv(var);
        if (value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return "C";
}

const char* LocaleCharset() {
    if (CharsetName[0] != '\0') {
        return CharsetName;
    }
    const locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc != static_cast<locale_t>(nullptr)) {
        strncpy(CharsetName, nl_langinfo_l(CODESET, loc), sizeof CharsetName - 1);
        freelocale(loc);
    } else {
        CharsetFromLocaleName(CtypeLocaleName(), CharsetName, sizeof CharsetName);
    }
    if (CharsetName[0] == '\0') {
        strcpy(CharsetName, "ANSI_X3.4-1968");
    }
    return CharsetName;
}

// What iconv_open answers when it cannot convert, and what a descriptor not yet opened holds.
static const iconv_t NoConversion = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

// UTF-32LE: four bytes a code point, least significant first, and no byte order mark.
constexpr const char* Unicode32 = "UTF-32LE";

static iconv_t Opened(iconv_t& cd, const char* to, const char* from) {
    if (cd == NoConversion) {
        cd = iconv_open(to, from);
    }
    return cd;
}

static iconv_t ToUnicode = NoConversion;
static iconv_t FromUnicode = NoConversion;
static iconv_t FromUnicodeNear = NoConversion;

int LocaleTextToUnicode(const char* text, size_t len, uint32_t* out, size_t capacity, size_t& bad) {
    bad = 0;
    const iconv_t cd = Opened(ToUnicode, Unicode32, LocaleCharset());
    if (cd == NoConversion) {
        return -2;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t inLeft = len;
    char* dst = reinterpret_cast<char*>(out);
    size_t dstLeft = capacity * 4;
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
        bad = len - inLeft;
        return -1;
    }
    const size_t count = (capacity * 4 - dstLeft) / 4;
    // iconv wrote the code points as bytes; read them back in order.
    for (size_t i = 0; i < count; ++i) {
        uint8_t b[4];
        memcpy(b, out + i, sizeof b);
        out[i] = static_cast<uint32_t>(LeValue(b));
    }
    return static_cast<int>(count);
}

// One code point through cd into out; the number of bytes, 0 when cd cannot take it.
static size_t Convert(iconv_t cd, uint32_t cp, char* out) {
    if (cd == NoConversion) {
        return 0;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    uint8_t bytes[4];
    LeStore(bytes, cp);
    char* in = reinterpret_cast<char*>(bytes);
    size_t inLeft = sizeof bytes;
    char* dst = out;
    size_t dstLeft = 8;
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
        return 0;
    }
    return 8 - dstLeft;
}

// glibc's transliteration takes its near characters from the thread's LC_CTYPE locale, and
// the C locale has almost none ("o" for an o with umlaut, "." for a middle dot): they come
// from C.UTF-8's table when it is there.
static size_t ConvertNear(iconv_t cd, uint32_t cp, char* out) {
    static const locale_t table =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (table == static_cast<locale_t>(nullptr)) {
        return Convert(cd, cp, out);
    }
    const locale_t before = uselocale(table);
    const size_t n = Convert(cd, cp, out);
    uselocale(before);
    return n;
}

size_t UnicodeToLocaleText(uint32_t cp, char* out) {
    size_t n = Convert(Opened(FromUnicode, LocaleCharset(), Unicode32), cp, out);
    if (n == 0) {
        // glibc's transliteration gives a near character, when the set has one; a stand-in
        // longer than one byte would move the columns after it, so it counts as none.
        static char nearName[80];
        if (nearName[0] == '\0') {
            strcpy(nearName, LocaleCharset());
            strcat(nearName, "//TRANSLIT");
        }
        n = ConvertNear(Opened(FromUnicodeNear, nearName, Unicode32), cp, out);
        if (n != 1) {
            out[0] = '?';
            n = 1;
        }
    }
    return n;
}
