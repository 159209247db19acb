/*
 * Turns dialect codes into names, tags, folders and formats, and compares, splits and searches
 * text by a dialect's rules. A dialect code is looked up by linear search in one static table, and
 * a language tag takes the reverse way to a code. Create resolves the codes it is given, attaches
 * a collator and then loads separators and patterns from the user's locale; comparison and word
 * search go through that collator, formatting mostly through fImpl. The manager in force is the
 * task's own, else the process's, else a default made on first use. The resolved user dialect and
 * the process manager are shared by all threads, the first through an atomic, the second under a
 * mutex.
 */
#include "VIntlMgr.h"

#include "VFile.h"
#include "VFilePath.h"
#include "VFolder.h"

#include <mutex>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ICUDateFormat.h"
#include "ICULocale.h"
#include "VCollator.h"
#include "VError.h"
#include "VMemory.h"
#include "VStringPrivate.h"
#include "VTime.h"
#include "VValue.h"

namespace plim {

// ---------------------------------------------------------------------------------------------
// Static tables

const VDialectRow sDialectsList[] = {
	{1078, "af", "afr", "afrikaans", "ZA", ""},
	{1052, "sq", "alb", "albanian", "AL", ""},
	{94, "am", "amh", "amharic", "", ""},
	{1, "ar", "ara", "arabic", "", ""},
	{1025, "ar", "ara", "arabic", "SA", "sa"},
	{2049, "ar", "ara", "arabic", "IQ", "iq"},
	{3073, "ar", "ara", "arabic", "EG", "eg"},
	{4097, "ar", "ara", "arabic", "LY", "ly"},
	{5121, "ar", "ara", "arabic", "DZ", "dz"},
	{6145, "ar", "ara", "arabic", "MA", "ma"},
	{7169, "ar", "ara", "arabic", "TN", "tn"},
	{8193, "ar", "ara", "arabic", "OM", "om"},
	{9217, "ar", "ara", "arabic", "YE", "ye"},
	{10241, "ar", "ara", "arabic", "SY", "sy"},
	{11265, "ar", "ara", "arabic", "JO", "jo"},
	{12289, "ar", "ara", "arabic", "LB", "lb"},
	{13313, "ar", "ara", "arabic", "KW", "kw"},
	{14337, "ar", "ara", "arabic", "AE", "ae"},
	{15361, "ar", "ara", "arabic", "BH", "bh"},
	{16385, "ar", "ara", "arabic", "QA", "qa"},
	{1067, "hy", "hye", "armenian", "AM", ""},
	{44, "az", "aze", "azerbaijani", "", ""},
	{1069, "eu", "baq", "spanish", "ES", "es"},
	{1059, "be", "bel", "belarusian", "BY", ""},
	{1093, "bn", "ben", "bangladesh", "BD", "bd"},
	{1026, "bg", "bul", "bulgarian", "BG", ""},
	{1027, "ca", "cat", "catalan", "ES", ""},
	{1028, "zh", "chi", "chinese", "TW", "Hant"},
	{2052, "zh", "chi", "chinese", "CN", "Hans"},
	{3076, "zh", "chi", "chinese", "HK", "hk"},
	{4100, "zh", "chi", "chinese", "SG", "sg"},
	{1050, "hr", "scr", "croatian", "HR", ""},
	{1029, "cs", "cze", "czech", "CZ", ""},
	{1030, "da", "dan", "danish", "DK", ""},
	{1043, "nl", "dut", "dutch", "NL", ""},
	{2067, "nl", "dut", "dutch", "BE", "be"},
	{1122, "fy", "dut", "dutch", "NL", "nl"},
	{1033, "en", "eng", "english", "US", ""},
	{2057, "en", "eng", "english", "GB", "gb"},
	{3081, "en", "eng", "english", "AU", "au"},
	{4105, "en", "eng", "english", "CA", "ca"},
	{5129, "en", "eng", "english", "NZ", "nz"},
	{6153, "en", "eng", "english", "IE", "ie"},
	{7177, "en", "eng", "english", "ZA", "za"},
	{8201, "en", "eng", "english", "JM", "jm"},
	{9225, "en", "eng", "english", "CB", "cb"},
	{10249, "en", "eng", "english", "BZ", "bz"},
	{11273, "en", "eng", "english", "TT", "tt"},
	{18441, "en", "eng", "english", "SG", "sg"},
	{1061, "et", "est", "estonian", "EE", ""},
	{1080, "fo", "fao", "faorese", "FO", ""},
	{1065, "fa", "per", "persian", "IR", ""},
	{1035, "fi", "fin", "finnish", "FI", ""},
	{1036, "fr", "fre", "french", "FR", ""},
	{2060, "fr", "fre", "french", "BE", "be"},
	{3084, "fr", "fre", "french", "CA", "ca"},
	{4108, "fr", "fre", "french", "CH", "ch"},
	{5132, "fr", "fre", "french", "LU", "lu"},
	{8192, "fr", "fre", "french", "NC", ""},
	{11264, "fr", "fre", "french", "NC", ""},
	{1169, "gd", "eng", "english", "GB", ""},
	{1110, "gl", "spa", "spanish", "ES", ""},
	{1031, "de", "ger", "german", "DE", ""},
	{2055, "de", "ger", "german", "CH", "ch"},
	{3079, "de", "ger", "german", "AT", "at"},
	{4103, "de", "ger", "german", "LU", "lu"},
	{5127, "de", "ger", "german", "LI", "li"},
	{1032, "el", "gre", "greek", "GR", ""},
	{1095, "gu", "guj", "india", "IN", ""},
	{1037, "he", "heb", "hebrew", "IL", ""},
	{1081, "hi", "hin", "india", "IN", ""},
	{1038, "hu", "hun", "hungarian", "HU", ""},
	{1039, "is", "ice", "iceland", "IS", ""},
	{1057, "id", "ind", "indonesian", "ID", ""},
	{2108, "ga", "gle", "ireland", "IE", ""},
	{1040, "it", "ita", "italian", "IT", ""},
	{2064, "it", "ita", "italian", "CH", "ch"},
	{1041, "ja", "jpn", "japanese", "JP", ""},
	{83, "kh", "khm", "khmer", "", ""},
	{1159, "rw", "kin", "kinyarwanda", "RW", ""},
	{1089, "sw", "swk", "kiswahili", "KE", ""},
	{1042, "ko", "kor", "korean", "", ""},
	{2066, "ko", "kor", "korean", "", ""},
	{1062, "lv", "lav", "latvian", "LV", ""},
	{1063, "lt", "lit", "lithuanian", "LT", ""},
	{1134, "lb", "ltz", "luxembourg", "LU", "lu"},
	{1071, "mk", "mkd", "macedonian", "MK", ""},
	{1086, "ms", "may", "malaysian", "MY", "my"},
	{58, "mt", "mlt", "malte", "", ""},
	{129, "mi", "mao", "new zealand", "", ""},
	{1102, "mr", "mar", "india", "IN", ""},
	{1100, "ml", "mal", "india", "IN", ""},
	{1104, "mn", "mon", "mongolian", "MN", ""},
	{1121, "ne", "nep", "nepali", "NP", ""},
	{1044, "no", "nor", "norwegian", "NO", ""},
	{1044, "nb", "nob", "bokmal", "NO", "no"},
	{2068, "nn", "nno", "nynorsk", "NO", "no"},
	{1154, "oc", "oci", "french", "FR", "fr"},
	{72, "or", "ori", "oriya", "", ""},
	{1065, "fa", "peo", "persian", "IR", "ir"},
	{1045, "pl", "pol", "polish", "PL", ""},
	{2070, "pt", "por", "portuguese", "PT", ""},
	{1046, "pt", "por", "portuguese", "BR", "br"},
	{70, "pa", "pan", "punjabi", "", ""},
	{1131, "qu", "que", "bolivia", "BO", ""},
	{1048, "ro", "rum", "romanian", "RO", ""},
	{1049, "ru", "rus", "russian", "RU", ""},
	{1083, "se", "sme", "Sami", "", ""},
	{2107, "se", "sme", "Sami", "", ""},
	{3131, "se", "sme", "Sami", "", ""},
	{4155, "smj", "smj", "Sami", "", ""},
	{5179, "smj", "smj", "Sami", "", ""},
	{6203, "sma", "sma", "Sami", "", ""},
	{7227, "sma", "sma", "Sami", "", ""},
	{8251, "sms", "sms", "Sami", "", ""},
	{9275, "smn", "smn", "Sami", "", ""},
	{1050, "sr", "scc", "serbian", "", ""},
	{2074, "sr", "scc", "serbian", "RS", "Latn"},
	{3098, "sr", "scc", "serbian", "RS", "Cyrl"},
	{1074, "tn", "afr", "afrikaans", "ZA", ""},
	{1115, "si", "sin", "sri lanka", "LK", ""},
	{1051, "sk", "slo", "slovak", "SK", ""},
	{1060, "sl", "slv", "slovenian", "SI", ""},
	{1034, "es", "spa", "spanish", "ES", "es"},
	{2058, "es", "spa", "spanish", "MX", "mx"},
	{3082, "es", "spa", "spanish", "", ""},
	{4106, "es", "spa", "spanish", "GT", "gt"},
	{5130, "es", "spa", "spanish", "CR", "cr"},
	{6154, "es", "spa", "spanish", "PA", "pa"},
	{7178, "es", "spa", "spanish", "DO", "do"},
	{8202, "es", "spa", "spanish", "VE", "ve"},
	{9226, "es", "spa", "spanish", "CO", "co"},
	{10250, "es", "spa", "spanish", "PE", "pe"},
	{11274, "es", "spa", "spanish", "AR", "ar"},
	{12298, "es", "spa", "spanish", "EC", "ec"},
	{13322, "es", "spa", "spanish", "CL", "cl"},
	{14346, "es", "spa", "spanish", "UY", "uy"},
	{15370, "es", "spa", "spanish", "PY", "py"},
	{16394, "es", "spa", "spanish", "BO", "bo"},
	{17418, "es", "spa", "spanish", "SV", "sv"},
	{18442, "es", "spa", "spanish", "HN", "hn"},
	{19466, "es", "spa", "spanish", "NI", "ni"},
	{20490, "es", "spa", "spanish", "PR", "pr"},
	{1053, "sv", "swe", "swedish", "SE", ""},
	{2077, "sv", "swe", "swedish", "FI", "fi"},
	{73, "ta", "tam", "indian", "", ""},
	{1054, "th", "tha", "thai", "TH", ""},
	{1055, "tr", "tur", "turkish", "TR", ""},
	{1058, "uk", "ukr", "ukrainian", "UA", ""},
	{1056, "ur", "urd", "pakistan", "PK", "pk"},
	{1066, "vi", "vie", "vietnamese", "VN", ""},
	{1106, "cy", "wel", "english", "GB", "gb"},
	{1076, "xh", "xho", "afrikaans", "ZA", ""},
	{1077, "zu", "zul", "afrikaans", "ZA", ""},
};

// The loops over the table run to this count, so a row may be added or removed without touching
// them. The place of a row still matters, because searches stop at the first match.
const int32 sDialectsCount = int32(sizeof(sDialectsList) / sizeof(sDialectsList[0]));

// Layout of the range tables: the number of pairs, a split value, then pairs of first and last
// code point, both included. The pairs must ascend and not overlap, since _CharTest gives up at
// the first pair that lies beyond the character. A pair added here needs the leading count raised
// too.
const uint16 sUniAlphaRanges[] = {202, 0x0C8E,
	0x0041, 0x005A, 0x0061, 0x007A, 0x00AA, 0x00AA, 0x00B5, 0x00B5, 0x00BA, 0x00BA, 0x00C0, 0x00D6, 0x00D8, 0x00F6, 0x00F8, 0x0241, 0x0250, 0x02A8, 0x02B0, 0x02B8, 0x02BB, 0x02C1, 0x02D0, 0x02D1, 0x02E0, 0x02E4, 0x037A, 0x037A, 0x0386, 0x0386, 0x0388, 0x038A, 0x038C, 0x038C, 0x038E, 0x03A1, 0x03A3, 0x03CE, 0x03D0, 0x03FF, 0x0400, 0x0482, 0x048A, 0x04CE, 0x04D0, 0x04F9, 0x0500, 0x050F, 0x0531, 0x0556, 0x0559, 0x0559, 0x0561, 0x0587, 0x05D0, 0x05EA, 0x05F0, 0x05F2, 0x0621, 0x063A, 0x0640, 0x064A, 0x0671, 0x06B7, 0x06BA, 0x06BE, 0x06C0, 0x06CE, 0x06D0, 0x06D3, 0x06D5, 0x06D5, 0x06E5, 0x06E6, 0x0905, 0x0939, 0x093D, 0x093D, 0x0958, 0x0961, 0x0985, 0x098C, 0x098F, 0x0990, 0x0993, 0x09A8, 0x09AA, 0x09B0, 0x09B2, 0x09B2, 0x09B6, 0x09B9, 0x09DC, 0x09DD, 0x09DF, 0x09E1, 0x09F0, 0x09F1, 0x0A05, 0x0A0A, 0x0A0F, 0x0A10, 0x0A13, 0x0A28, 0x0A2A, 0x0A30, 0x0A32, 0x0A33, 0x0A35, 0x0A36, 0x0A38, 0x0A39, 0x0A59, 0x0A5C, 0x0A5E, 0x0A5E, 0x0A72, 0x0A74, 0x0A85, 0x0A8B, 0x0A8D, 0x0A8D, 0x0A8F, 0x0A91, 0x0A93, 0x0AA8, 0x0AAA, 0x0AB0, 0x0AB2, 0x0AB3, 0x0AB5, 0x0AB9, 0x0ABD, 0x0ABD, 0x0AE0, 0x0AE0, 0x0B05, 0x0B0C, 0x0B0F, 0x0B10, 0x0B13, 0x0B28, 0x0B2A, 0x0B30, 0x0B32, 0x0B33, 0x0B36, 0x0B39, 0x0B3D, 0x0B3D, 0x0B5C, 0x0B5D, 0x0B5F, 0x0B61, 0x0B85, 0x0B8A, 0x0B8E, 0x0B90, 0x0B92, 0x0B95, 0x0B99, 0x0B9A, 0x0B9C, 0x0B9C, 0x0B9E, 0x0B9F, 0x0BA3, 0x0BA4, 0x0BA8, 0x0BAA, 0x0BAE, 0x0BB5, 0x0BB7, 0x0BB9, 0x0C05, 0x0C0C, 0x0C0E, 0x0C10, 0x0C12, 0x0C28, 0x0C2A, 0x0C33, 0x0C35, 0x0C39, 0x0C60, 0x0C61, 0x0C85, 0x0C8C, 0x0C8E, 0x0C90, 0x0C92, 0x0CA8, 0x0CAA, 0x0CB3, 0x0CB5, 0x0CB9, 0x0CDE, 0x0CDE, 0x0CE0, 0x0CE1, 0x0D05, 0x0D0C, 0x0D0E, 0x0D10, 0x0D12, 0x0D28, 0x0D2A, 0x0D39, 0x0D60, 0x0D61, 0x0E01, 0x0E2E, 0x0E30, 0x0E30, 0x0E32, 0x0E33, 0x0E40, 0x0E46, 0x0E81, 0x0E82, 0x0E84, 0x0E84, 0x0E87, 0x0E88, 0x0E8A, 0x0E8A, 0x0E8D, 0x0E8D, 0x0E94, 0x0E97, 0x0E99, 0x0E9F, 0x0EA1, 0x0EA3, 0x0EA5, 0x0EA5, 0x0EA7, 0x0EA7, 0x0EAA, 0x0EAB, 0x0EAD, 0x0EAE, 0x0EB0, 0x0EB0, 0x0EB2, 0x0EB3, 0x0EBD, 0x0EBD, 0x0EC0, 0x0EC4, 0x0EC6, 0x0EC6, 0x0EDC, 0x0EDD, 0x0F40, 0x0F47, 0x0F49, 0x0F69, 0x10A0, 0x10C5, 0x10D0, 0x10F6, 0x1100, 0x1159, 0x115F, 0x11A2, 0x11A8, 0x11F9, 0x1E00, 0x1E9B, 0x1EA0, 0x1EF9, 0x1F00, 0x1F15, 0x1F18, 0x1F1D, 0x1F20, 0x1F45, 0x1F48, 0x1F4D, 0x1F50, 0x1F57, 0x1F59, 0x1F59, 0x1F5B, 0x1F5B, 0x1F5D, 0x1F5D, 0x1F5F, 0x1F7D, 0x1F80, 0x1FB4, 0x1FB6, 0x1FBC, 0x1FBE, 0x1FBE, 0x1FC2, 0x1FC4, 0x1FC6, 0x1FCC, 0x1FD0, 0x1FD3, 0x1FD6, 0x1FDB, 0x1FE0, 0x1FEC, 0x1FF2, 0x1FF4, 0x1FF6, 0x1FFC, 0x207F, 0x207F, 0x2102, 0x2102, 0x2107, 0x2107, 0x210A, 0x2113, 0x2115, 0x2115, 0x2118, 0x211D, 0x2124, 0x2124, 0x2126, 0x2126, 0x2128, 0x2128, 0x212A, 0x2131, 0x2133, 0x2138, 0x3005, 0x3005, 0x3031, 0x3035, 0x3041, 0x3094, 0x309B, 0x309E, 0x30A1, 0x30FA, 0x30FC, 0x30FE, 0x3105, 0x312C, 0x3131, 0x318E, 0x4E00, 0x4E00, 0x9FA5, 0x9FA5, 0xAC00, 0xAC00, 0xD7A3, 0xD7A3, 0xF900, 0xFA2D, 0xFB00, 0xFB06, 0xFB13, 0xFB17, 0xFB1F, 0xFB28, 0xFB2A, 0xFB36, 0xFB38, 0xFB3C, 0xFB3E, 0xFB3E, 0xFB40, 0xFB41, 0xFB43, 0xFB44, 0xFB46, 0xFBB1, 0xFBD3, 0xFD3D, 0xFD50, 0xFD8F, 0xFD92, 0xFDC7, 0xFDF0, 0xFDFB, 0xFE70, 0xFE72, 0xFE74, 0xFE74, 0xFE76, 0xFEFC, 0xFF21, 0xFF3A, 0xFF41, 0xFF5A, 0xFF66, 0xFFBE, 0xFFC2, 0xFFC7, 0xFFCA, 0xFFCF, 0xFFD2, 0xFFD7, 0xFFDA, 0xFFDC};

// Wider than the ten decimal digits: superscripts such as 0x00B2 and fractions such as 0x00BC are
// listed as well. A character accepted by IsDigit may therefore have no value in CharDigitValue.
const uint16 sUniDigitRanges[] = {32, 0x0D66,
	0x0030, 0x0039, 0x00B2, 0x00B3, 0x00B9, 0x00B9, 0x00BC, 0x00BE, 0x0660, 0x0669, 0x06F0, 0x06F9, 0x0966, 0x096F, 0x09E6, 0x09EF, 0x09F4, 0x09F9, 0x0A66, 0x0A6F, 0x0AE6, 0x0AEF, 0x0B66, 0x0B6F, 0x0BE7, 0x0BF2, 0x0C66, 0x0C6F, 0x0CE6, 0x0CEF, 0x0D66, 0x0D6F, 0x0E50, 0x0E59, 0x0ED0, 0x0ED9, 0x0F20, 0x0F33, 0x2070, 0x2070, 0x2074, 0x2079, 0x2080, 0x2089, 0x2153, 0x2182, 0x2460, 0x249B, 0x24EA, 0x24EA, 0x2776, 0x2793, 0x3007, 0x3007, 0x3021, 0x3029, 0x3192, 0x3195, 0x3220, 0x3229, 0x3280, 0x3289, 0xFF10, 0xFF19};

// ASCII is covered in part: '$', '+', '<', '=', '>', '^', '`', '|' and '~' fall in the gaps
// between the pairs, while '_' at 0x005F has a pair of its own.
const uint16 sUniPunctRanges[] = {67, 0x0E5A,
	0x0021, 0x0023, 0x0025, 0x002A, 0x002C, 0x002F, 0x003A, 0x003B, 0x003F, 0x0040, 0x005B, 0x005D, 0x005F, 0x005F, 0x007B, 0x007B, 0x007D, 0x007D, 0x00A1, 0x00A1, 0x00AB, 0x00AB, 0x00AD, 0x00AD, 0x00B7, 0x00B7, 0x00BB, 0x00BB, 0x00BF, 0x00BF, 0x0374, 0x0375, 0x037E, 0x037E, 0x0387, 0x0387, 0x055A, 0x055F, 0x0589, 0x0589, 0x05BE, 0x05BE, 0x05C0, 0x05C0, 0x05C3, 0x05C3, 0x05F3, 0x05F4, 0x060C, 0x060C, 0x061B, 0x061B, 0x061F, 0x061F, 0x066A, 0x066D, 0x06D4, 0x06D4, 0x0964, 0x0965, 0x0970, 0x0970, 0x0E2F, 0x0E2F, 0x0E5A, 0x0E5B, 0x0EAF, 0x0EAF, 0x0F04, 0x0F12, 0x0F3A, 0x0F3F, 0x0F85, 0x0F85, 0x10FB, 0x10FB, 0x2010, 0x2027, 0x2030, 0x2043, 0x2045, 0x2046, 0x207D, 0x207E, 0x208D, 0x208E, 0x2329, 0x232A, 0x3001, 0x3003, 0x3006, 0x3006, 0x3008, 0x3011, 0x3014, 0x301F, 0x3030, 0x3030, 0x30FB, 0x30FB, 0xFD3E, 0xFD3F, 0xFE30, 0xFE44, 0xFE49, 0xFE52, 0xFE54, 0xFE61, 0xFE63, 0xFE63, 0xFE68, 0xFE68, 0xFE6A, 0xFE6B, 0xFF01, 0xFF03, 0xFF05, 0xFF0A, 0xFF0C, 0xFF0F, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF20, 0xFF3B, 0xFF3D, 0xFF3F, 0xFF3F, 0xFF5B, 0xFF5B, 0xFF5D, 0xFF5D, 0xFF61, 0xFF65};

// IsSpace spells out the same four ranges as literals, so a range changed here has to be changed
// there too.
const uint16 sUniSpaceRanges[] = {4, 0x00A0,
	0x0020, 0x0020, 0x00A0, 0x00A0, 0x2000, 0x200B, 0x3000, 0x3000};

namespace {

// Maps an inclusive run of dialect codes to one script number; a single code is written with
// fFirst equal to fLast.
struct ScriptRange
{
	uint32 fFirst;
	uint32 fLast;
	uint32 fScript;
};

// The runs do not overlap, so at most one fits a code. Codes in the gaps have no script: 1067 lies
// between the runs ending at 1066 and starting at 1068, and DialectCodeToScriptCode answers
// 0xFFFFFFFF for it although the dialect table has a row for it.
const ScriptRange sScriptRanges[] = {
	{1025, 1025, 5},
	{1026, 1026, 8},
	{1027, 1027, 0},
	{1028, 1028, 2},
	{1029, 1029, 9},
	{1030, 1030, 0},
	{1031, 1031, 0},
	{1032, 1032, 7},
	{1033, 1036, 0},
	{1037, 1037, 6},
	{1038, 1038, 9},
	{1039, 1039, 11},
	{1040, 1040, 0},
	{1041, 1041, 1},
	{1042, 1042, 4},
	{1043, 1043, 0},
	{1044, 1044, 0},
	{1045, 1045, 9},
	{1046, 1046, 0},
	{1048, 1048, 13},
	{1049, 1049, 8},
	{1050, 1050, 10},
	{1051, 1051, 9},
	{1052, 1052, 0},
	{1053, 1053, 0},
	{1054, 1054, 14},
	{1055, 1055, 16},
	{1057, 1057, 0},
	{1058, 1058, 8},
	{1059, 1059, 8},
	{1060, 1060, 10},
	{1061, 1063, 9},
	{1064, 1064, 8},
	{1065, 1065, 12},
	{1066, 1066, 15},
	{1068, 1070, 0},
	{1071, 1071, 8},
	{1078, 1078, 0},
	{1080, 1080, 11},
	{1083, 1083, 0},
	{1086, 1086, 0},
	{1091, 1091, 9},
	{1092, 1092, 8},
	{1104, 1104, 8},
	{1106, 1106, 0},
	{1122, 1122, 0},
	{1134, 1134, 0},
	{2049, 2049, 5},
	{2052, 2052, 3},
	{2055, 2055, 0},
	{2057, 2057, 0},
	{2058, 2058, 0},
	{2060, 2060, 0},
	{2064, 2064, 0},
	{2066, 2066, 4},
	{2067, 2067, 0},
	{2068, 2068, 0},
	{2070, 2070, 0},
	{2074, 2074, 9},
	{2077, 2077, 0},
	{2092, 2092, 8},
	{2094, 2094, 0},
	{2107, 2107, 0},
	{2108, 2108, 0},
	{2115, 2115, 8},
	{3073, 3073, 5},
	{3076, 3076, 3},
	{3079, 3079, 0},
	{3081, 3081, 0},
	{3082, 3082, 0},
	{3084, 3084, 0},
	{3098, 3098, 8},
	{3131, 3131, 0},
	{4097, 4097, 5},
	{4100, 4100, 2},
	{4103, 4103, 0},
	{4105, 4105, 0},
	{4106, 4106, 0},
	{4108, 4108, 0},
	{4122, 4122, 10},
	{4155, 4155, 0},
	{5121, 5121, 5},
	{5127, 5127, 0},
	{5129, 5129, 0},
	{5130, 5130, 0},
	{5132, 5132, 0},
	{5146, 5146, 0},
	{5179, 5179, 0},
	{6145, 6145, 5},
	{6153, 6153, 0},
	{6154, 6154, 0},
	{6170, 6170, 9},
	{6203, 6203, 0},
	{7169, 7169, 5},
	{7177, 7177, 0},
	{7178, 7178, 0},
	{7194, 7194, 8},
	{7227, 7227, 0},
	{8192, 8192, 0},
	{8193, 8193, 5},
	{8201, 8201, 0},
	{8202, 8202, 0},
	{8251, 8251, 0},
	{9217, 9217, 5},
	{9225, 9225, 0},
	{9226, 9226, 0},
	{9275, 9275, 0},
	{10241, 10241, 5},
	{10249, 10249, 0},
	{10250, 10250, 0},
	{11265, 11265, 5},
	{11273, 11273, 0},
	{11274, 11274, 0},
	{12289, 12289, 5},
	{12298, 12298, 0},
	{13313, 13313, 5},
	{13322, 13322, 0},
	{14337, 14337, 5},
	{14346, 14346, 0},
	{15361, 15361, 5},
	{15370, 15370, 0},
	{16385, 16385, 5},
	{16394, 16394, 0},
	{17418, 17418, 0},
	{18441, 18441, 0},
	{18442, 18442, 0},
	{19466, 19466, 0},
	{20490, 20490, 0},
};

// Pairs a Mac language number with the dialect that stands for it.
struct MacLanguage
{
	int fMac;
	DialectCode fDialect;
};

// Numbers without an entry, such as 0 and 16, get DC_ENGLISH_US from
// MAC_LanguageCodeToDialectCode, so English needs no line of its own here.
const MacLanguage sMacLanguages[] = {
	{1, 1036},
	{2, 1031},
	{3, 1040},
	{4, 1043},
	{5, 1053},
	{6, 3082},
	{7, 1030},
	{8, 2070},
	{9, 1044},
	{10, 1037},
	{11, 1041},
	{12, 1025},
	{13, 1035},
	{14, 1032},
	{15, 1039},
	{17, 1055},
	{18, 1050},
	{19, 1028},
	{22, 1054},
	{23, 1042},
	{24, 1063},
	{25, 1045},
	{26, 1038},
	{28, 1062},
	{30, 1080},
	{31, 1065},
	{32, 1049},
	{33, 2052},
	{36, 1052},
	{37, 1048},
	{38, 1029},
	{39, 1051},
	{40, 1060},
	{42, 2074},
	{44, 1026},
	{45, 1058},
	{46, 1059},
	{80, 1066},
	{81, 1057},
	{129, 1069},
	{130, 1027},
	{141, 1078},
};

// The first row with the code wins, and some codes stand in two rows: 1044 is listed as "no" and
// then "nb", 1050 as "hr" and then "sr". Reordering such rows changes what the lookups by code
// answer. The pointer leads into the static table and must not be freed.
const VDialectRow* _FindRow(DialectCode inDialect)
{
	for (int32 i = 0; i < sDialectsCount; ++i)
	{
		if (uint32(sDialectsList[i].fCode) == inDialect)
			return &sDialectsList[i];
	}
	return nullptr;
}

// One column of the first row with the code; null when no row has it.
const char* _Column(DialectCode inDialect, const char* VDialectRow::*inColumn)
{
	// Null and "" mean different things here: null is an unknown dialect, "" a known one whose
	// column is blank, such as the region of dialect 94.
	const VDialectRow* row = _FindRow(inDialect);
	return row != nullptr ? row->*inColumn : nullptr;
}

// ASCII comparison folding a-z to A-Z on both sides.
bool _EqualFoldASCII(const char* inA, const char* inB)
{
	for (;; ++inA, ++inB)
	{
		char a = (*inA >= 'a' && *inA <= 'z') ? char(*inA - 32) : *inA;
		char b = (*inB >= 'a' && *inB <= 'z') ? char(*inB - 32) : *inB;
		// The difference is tested before the end. When one text is shorter, its terminator meets
		// a letter of the other and the loop leaves here, so neither pointer runs past its
		// terminator. Both pointers must be non-null.
		if (a != b)
			return false;
		if (a == 0)
			return true;
	}
}

// The first row whose ISO 639-1 code and RFC 3066bis subtag equal these, ignoring ASCII case
// (an empty subtag asks for a row without one).
const VDialectRow* _FindRowWithLanguage(const char* inLanguage, const char* inSubTag)
{
	// Table order decides between rows that agree. "es" with an empty subtag passes over 1034,
	// whose subtag is "es", and stops at 3082; "zh" with an empty subtag finds nothing, as each
	// Chinese row has a subtag.
	for (int32 i = 0; i < sDialectsCount; ++i)
	{
		const VDialectRow& row = sDialectsList[i];
		if (_EqualFoldASCII(row.fISO6391, inLanguage) && _EqualFoldASCII(row.fRFC3066BisSubTag, inSubTag))
			return &row;
	}
	return nullptr;
}

// The UTF-8 bytes of a text, at most inMaxBytes of them (cut at a character boundary).
std::string _ToUTF8(const UniChar* inText, int32 inLength, size_t inMaxBytes)
{
	std::string out;
	for (int32 i = 0; i < inLength; ++i)
	{
		uint32 c = inText[i];
		// The low half is looked at only when the index stays inside the text, so a high surrogate
		// in last place does not cause a read beyond the end.
		if (c >= 0xD800 && c <= 0xDBFF && i + 1 < inLength && inText[i + 1] >= 0xDC00 && inText[i + 1] <= 0xDFFF)
		{
			// Joins the two halves into one code point: 0xD83D and 0xDE00 give 0x10000 + (0x3D <<
			// 10) + 0x200 = 0x1F600. The extra step of the index then passes over the low half,
			// which would otherwise be encoded a second time.
			c = 0x10000 + ((c - 0xD800) << 10) + (uint32(inText[i + 1]) - 0xDC00);
			++i;
		}
		char buf[4];
		size_t n;
		if (c < 0x80)
		{
			buf[0] = char(c);
			n = 1;
		}
		else if (c < 0x800)
		{
			// Two bytes carry five and six bits: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
			// 0xA9. The longer forms below continue the scheme with six bits in each following
			// byte.
			buf[0] = char(0xC0 | (c >> 6));
			buf[1] = char(0x80 | (c & 0x3F));
			n = 2;
		}
		else if (c < 0x10000)
		{
			buf[0] = char(0xE0 | (c >> 12));
			buf[1] = char(0x80 | ((c >> 6) & 0x3F));
			buf[2] = char(0x80 | (c & 0x3F));
			n = 3;
		}
		else
		{
			buf[0] = char(0xF0 | (c >> 18));
			buf[1] = char(0x80 | ((c >> 12) & 0x3F));
			buf[2] = char(0x80 | ((c >> 6) & 0x3F));
			buf[3] = char(0x80 | (c & 0x3F));
			n = 4;
		}
		// Tested with the character's full size before anything is added, so a character goes in
		// whole or not at all. With 79 bytes of 80 used, a two-byte character ends the text at 79.
		if (out.size() + n > inMaxBytes)
			break;
		out.append(buf, n);
	}
	return out;
}

std::string _ToUTF8(const VString& inText, size_t inMaxBytes)
{
	return _ToUTF8(inText.GetCPointer(), inText.GetLength(), inMaxBytes);
}

// Splits at a separator, dropping empty pieces.
std::vector<std::string> _Split(const std::string& inText, char inSeparator)
{
	// Because empty pieces vanish, "en-" yields one piece and "-en--us" two. Callers that test the
	// number of pieces therefore count real parts, not separators.
	std::vector<std::string> pieces;
	std::string current;
	for (char c : inText)
	{
		if (c == inSeparator)
		{
			if (!current.empty())
				pieces.push_back(current);
			current.clear();
		}
		else
			current.push_back(c);
	}
	if (!current.empty())
		pieces.push_back(current);
	return pieces;
}

// Lower-cases ASCII letters only.
std::string _LowerASCII(std::string inText)
{
	for (char& c : inText)
	{
		if (c >= 'A' && c <= 'Z')
			c = char(c + 32);
	}
	return inText;
}

// The text is cleared before the source is looked at, so a null or blank column leaves an empty
// text and answers false; an old value in outText does not survive a failed lookup.
bool _SetFromCString(VString& outText, const char* inText)
{
	outText.Clear();
	if (inText != nullptr && *inText != 0)
		outText.FromCString(inText);
	return !outText.IsEmpty();
}

// The ISO 639-1 code of the dialect's row, followed by the separator and the row's region
// column when that is not empty; an empty string and false when no row has the dialect.
bool _SetLanguageTag(VString& outCode, DialectCode inDialect, char inSeparator, const char* VDialectRow::*inRegion)
{
	outCode.Clear();
	const VDialectRow* row = _FindRow(inDialect);
	if (row == nullptr)
		return false;
	// The language column is taken as it stands in the table, and the separator goes in only
	// together with a region, so a row with a blank region gives "fr" and not "fr-".
	std::string tag = row->fISO6391;
	if ((row->*inRegion)[0] != 0)
		tag.append(1, inSeparator).append(row->*inRegion);
	outCode.FromCString(tag.c_str());
	return !outCode.IsEmpty();
}

// The language tag of a user's language entry: codeset and modifier already gone, '_' becomes
// '-' ("fr_CA" gives "fr-CA"); "C" and "POSIX" have none.
std::string _CanonicalLanguage(const std::string& inEntry)
{
	if (inEntry == "C" || inEntry == "POSIX")
		return std::string();
	std::string tag = inEntry;
	for (char& c : tag)
	{
		if (c == '_')
			c = '-';
	}
	// Chinese of Taiwan and of China name their scripts, as the canonical identifiers do.
	std::string lower = _LowerASCII(tag);
	// The table knows these two dialects by the subtags "Hant" and "Hans". Left as "zh-TW", the
	// tag would match no row, the retry with the bare "zh" would fail too, and the user would end
	// up with English. The comparison comes after '_' became '-', so "zh_TW" is caught as well.
	if (lower == "zh-tw")
		return "zh-Hant";
	if (lower == "zh-cn")
		return "zh-Hans";
	return tag;
}

// Falls back to DC_ENGLISH_US for an empty tag and for a language without a row. Both options of
// the tag lookup are on: "fr_CA" becomes "fr-CA" and gives 3084, while a French region without a
// row falls back to plain French, 1036.
DialectCode _DialectOfLanguageEntry(const std::string& inEntry, size_t inMaxBytes = std::string::npos)
{
	std::string tag = _CanonicalLanguage(inEntry);
	if (tag.size() > inMaxBytes)
	{
		// Cut at a character boundary.
		size_t cut = inMaxBytes;
		// tag[cut] is the first byte to be dropped, and it exists because the text is longer than
		// the limit. While it is a continuation byte the cut would split a character, so it moves
		// back until the dropped part starts with a lead byte.
		while (cut > 0 && (uint8(tag[cut]) & 0xC0) == 0x80)
			--cut;
		tag.resize(cut);
	}
	DialectCode dialect = DC_USER;
	if (tag.empty() || !VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(VString(tag.c_str()), dialect, true, true))
		return DC_ENGLISH_US;
	return dialect;
}

// A dialect that has a row, else its primary language with sublanguage 1, else English.
DialectCode _MapToKnownDialect(DialectCode inDialect, bool* outFound)
{
	DialectCode d = inDialect;
	bool found = true;
	if (!VIntlMgr::IsDialectCode(d))
	{
		// The low ten bits hold the primary language and 0x400 sets sublanguage 1. For 6156, which
		// has no row, 6156 & 0x3FF = 12 and 12 | 0x400 = 1036, so an unlisted French variant is
		// treated as French of France.
		d = (d & 0x3FF) | 0x400;
		if (!VIntlMgr::IsDialectCode(d))
		{
			d = DC_ENGLISH_US;
			found = false;
		}
	}
	if (outFound != nullptr)
		*outFound = found;
	return d;
}

// Holds the dialect that ResolveDialectCode worked out; DC_USER here means that nothing has been
// worked out yet.
std::atomic<uint32> sCurrentDialect{DC_USER};
// Owns one reference to the manager it points to, taken and given back by SetProcessIntlManager.
std::atomic<VIntlMgr*> sProcessIntlMgr{nullptr};
// Makes load-and-retain one step against a swap that releases the previous manager.
std::mutex sProcessIntlMgrMutex;
// Supplies the calling task's own manager; while it is null no task has one and the process
// manager is used instead.
std::atomic<VIntlMgr::CurrentTaskIntlManagerProc> sCurrentTaskProc{nullptr};
}  // namespace

// While this is false, Create gives each newly built manager keyword mode 1 whatever its flags
// say.
bool VIntlMgr::sICU_Available = false;

// ---------------------------------------------------------------------------------------------
// Creation

VIntlMgr::VIntlMgr(DialectCode inDialect, int32 inKeywordSearchMode)
	: fImpl(inDialect),
	  fReserved(false),
	  fKeywordSearchMode(inKeywordSearchMode),
	  fCollator(nullptr),
	  fDialect(inDialect),
	  fUseAMPM(false),
	  fDateOrder(0)
{
}

// The collator is cloned, not shared, so that each manager can reset and release its own; the
// clone may be null, which Create checks for. The base classes are constructed afresh instead of
// being copied from the other object.
VIntlMgr::VIntlMgr(const VIntlMgr& inOther)
	: VObject(),
	  IRefCountable(),
	  fImpl(inOther.fImpl),
	  fReserved(inOther.fReserved),
	  fKeywordSearchMode(inOther.fKeywordSearchMode),
	  fCollator(inOther.fCollator != nullptr ? inOther.fCollator->Clone() : nullptr),
	  fDialect(inOther.fDialect),
	  fAMString(inOther.fAMString),
	  fPMString(inOther.fPMString),
	  fUseAMPM(inOther.fUseAMPM),
	  fDecimalSeparator(inOther.fDecimalSeparator),
	  fThousandSeparator(inOther.fThousandSeparator),
	  fDateSeparator(inOther.fDateSeparator),
	  fTimeSeparator(inOther.fTimeSeparator),
	  fCurrency(inOther.fCurrency),
	  fDateOrder(inOther.fDateOrder)
{
	// The pattern arrays are default-constructed by the initialiser list, so their four styles
	// have to be copied here one by one.
	for (int i = 0; i < 4; ++i)
	{
		fDatePatterns[i] = inOther.fDatePatterns[i];
		fTimePatterns[i] = inOther.fTimePatterns[i];
	}
}

VIntlMgr::~VIntlMgr()
{
	if (fCollator != nullptr)
		fCollator->Release();
	fCollator = nullptr;
}

// Answers a new reference that the caller releases, or null with VE_INTL_CANNOT_CREATE thrown when
// no collator can be made. Both dialects are first resolved and mapped to codes that have a row.
// When the task's manager already has this dialect, collator dialect and set of options, a copy of
// it is returned, which spares loading the locale data again.
VIntlMgr* VIntlMgr::Create(DialectCode inDialect, DialectCode inCollatorDialect, uint8 inFlags)
{
	DialectCode d = _MapToKnownDialect(ResolveDialectCode(inDialect), nullptr);
	bool found = false;
	DialectCode c = _MapToKnownDialect(ResolveDialectCode(inCollatorDialect), &found);
	// Hungarian and Thai collate as English.
	if (found && (c == 1038 || c == 1054))
		c = DC_ENGLISH_US;

	VIntlMgr* current = GetCurrentTaskIntlManager();
	if (current != nullptr && current->fDialect == d && current->fCollator != nullptr &&
		current->fCollator->GetDialectCode() == c && current->fCollator->GetOptions() == inFlags)
	{
		VIntlMgr* copy = new VIntlMgr(*current);
		if (copy->fCollator != nullptr)
		{
			// The clone comes from a collator that was in use, so it is reset before the new owner
			// gets it.
			copy->fCollator->Reset();
			return copy;
		}
		copy->Release();
		// The collator could not be copied: make a new manager below.
	}

	// Bit 0x1 selects the splitting into runs of letters and digits used by
	// GetWordBoundariesWithOptions and FindWord. Flag 0x20 asks for it, and without ICU it is
	// chosen in any case.
	int32 mode = ((inFlags & 0x20) != 0 || !sICU_Available) ? 1 : 2;
	VIntlMgr* manager = new VIntlMgr(d, mode);
	// The collator is given the manager only when both have the same dialect. With a different
	// collation dialect, as when Hungarian is replaced by English, it gets null. _InitCollator
	// follows the same rule.
	manager->fCollator = VCollator_system::Create(c, c == d ? manager : nullptr);
	if (manager->fCollator == nullptr)
	{
		// The half-built manager is released before the error is raised; its destructor accepts a
		// null collator. Callers must be ready for the null answer.
		manager->Release();
		_ThrowError(VE_INTL_CANNOT_CREATE);
		return nullptr;
	}
	// Comes last and for new managers alone: the constructor leaves the separators and patterns
	// empty, while a copied manager already carries them.
	manager->_InitLocaleVariables();
	return manager;
}

VIntlMgr* VIntlMgr::Clone() const { return new VIntlMgr(*this); }

namespace {

// Writes a short text into a dump buffer of ioSize bytes; ioSize receives the bytes written.
template <class... Args>
CharSet _DumpText(char* outBuffer, int& ioSize, const char* inFormat, Args... inArgs)
{
	int written = (outBuffer != nullptr && ioSize > 0) ? std::snprintf(outBuffer, size_t(ioSize), inFormat, inArgs...) : 0;
	// snprintf answers the length the full text would need, not what was stored. For a text of 40
	// characters in a buffer of 16 bytes the size reported is 15, the bytes in front of the
	// terminator.
	ioSize = written < 0 ? 0 : (written < ioSize ? written : ioSize - 1);
	return VTC_UTF_8;
}

}  // namespace

CharSet VIntlMgr::DebugDump(char* outBuffer, int& ioSize) const
{
	return _DumpText(outBuffer, ioSize, "dialect %u collator %u", unsigned(fDialect),
					 unsigned(fCollator != nullptr ? fCollator->GetDialectCode() : 0));
}

CharSet VBidiRun::DebugDump(char* outBuffer, int& ioSize) const
{
	return _DumpText(outBuffer, ioSize, "start %d length %d direction %d", int(fStart), int(fLength), int(fDirection));
}

bool VIntlMgr::_InitCollator(DialectCode inDialect, uint8 /*inFlags*/)
{
	// A collator that is already there is kept, even if it was made for another dialect, so a call
	// with a new dialect does not switch the collation.
	if (fCollator == nullptr)
		fCollator = VCollator_system::Create(inDialect, inDialect == fDialect ? this : nullptr);
	return fCollator != nullptr;
}

// The pointer is borrowed: Create and GetCurrentIntlManager use it without releasing it. Null
// means that no procedure is set or that the procedure has no manager for this task.
VIntlMgr* VIntlMgr::GetCurrentTaskIntlManager()
{
	CurrentTaskIntlManagerProc proc = sCurrentTaskProc.load();
	return proc != nullptr ? proc() : nullptr;
}

void VIntlMgr::SetCurrentTaskIntlManagerProc(CurrentTaskIntlManagerProc inProc) { sCurrentTaskProc.store(inProc); }

void VIntlMgr::SetProcessIntlManager(VIntlMgr* inManager)
{
	// Retained before the swap, so setting the manager that is already in place does not drop its
	// last reference when the previous pointer, the same object, is released below.
	if (inManager != nullptr)
		inManager->Retain();
	VIntlMgr* previous;
	{
		std::lock_guard<std::mutex> guard(sProcessIntlMgrMutex);
		previous = sProcessIntlMgr.exchange(inManager, std::memory_order_acq_rel);
	}
	// Released after the lock is gone, because this may run the destructor of the manager and its
	// collator, and other threads should not wait for that.
	if (previous != nullptr)
		previous->Release();
}

// Borrowed and unlocked: a SetProcessIntlManager on another thread may release the object while it
// is in use. A caller that needs it for longer takes RetainProcessIntlManager.
VIntlMgr* VIntlMgr::GetProcessIntlManager() { return sProcessIntlMgr.load(std::memory_order_acquire); }

VIntlMgr* VIntlMgr::RetainProcessIntlManager()
{
	std::lock_guard<std::mutex> guard(sProcessIntlMgrMutex);
	VIntlMgr* manager = sProcessIntlMgr.load(std::memory_order_acquire);
	if (manager != nullptr)
		manager->Retain();
	return manager;
}

// The answer is borrowed and must not be released. Create, called for the default, has to ask
// GetCurrentTaskIntlManager and not this method, because entering the initialisation of a local
// static again while it is running is undefined.
VIntlMgr* VIntlMgr::GetCurrentIntlManager()
{
	if (VIntlMgr* task = GetCurrentTaskIntlManager())
		return task;
	if (VIntlMgr* process = sProcessIntlMgr.load(std::memory_order_acquire))
		return process;
	// Strings compared before the process object exists (or without one) still collate; the
	// default manager is made once and lives until the process ends.
	static VIntlMgr* sDefault = Create(DC_NONE, DC_NONE, 1);
	return sDefault;
}

void VIntlMgr::Reset()
{
	if (fCollator != nullptr)
		fCollator->Reset();
}

// Without a collator the class-wide default is used, so FindWord can look for the wild character
// in either case.
UniChar VIntlMgr::GetWildChar() const
{
	return fCollator != nullptr ? fCollator->GetWildChar() : VCollator::sDefaultWildChar;
}

void VIntlMgr::GetStringComparisonAlgorithmSignature(VString& outSignature) const
{
	if (fCollator != nullptr)
		fCollator->GetStringComparisonAlgorithmSignature(outSignature);
}

void VIntlMgr::GetKewordAlgorithmSignature(VString& outSignature) const
{
	if (fKeywordSearchMode & 0x1)
		outSignature.FromCString("AlphaNum");
	else if ((fKeywordSearchMode & 0x6) == 0)
		outSignature.Clear();
}

// ---------------------------------------------------------------------------------------------
// Comparison

int VIntlMgr::CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
							bool inDiacritical)
{
	// The collator is used unchecked here and in the comparisons below. A manager that comes from
	// the constructor alone has none, so _InitCollator must have succeeded before the first
	// comparison.
	return fCollator->CompareString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

int VIntlMgr::CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
							const VCompareOptions& inOptions)
{
	// With the like option the second text is read as a pattern, so the order of the two arguments
	// matters.
	if (inOptions.IsLike())
		return CompareString_Like(inText1, inSize1, inText2, inSize2, inOptions.IsDiacritical());
	return CompareString(inText1, inSize1, inText2, inSize2, inOptions.IsDiacritical());
}

int VIntlMgr::CompareString_Like(const UniChar* inText1, int inSize1, const UniChar* inPattern, int inSize2,
								 bool inDiacritical)
{
	return fCollator->CompareString_Like(inText1, inSize1, inPattern, inSize2, inDiacritical);
}

bool VIntlMgr::EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
						   bool inDiacritical)
{
	return fCollator->EqualString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

bool VIntlMgr::EqualString_Like(const UniChar* inText1, int inSize1, const UniChar* inPattern, int inSize2,
								bool inDiacritical)
{
	return fCollator->EqualString_Like(inText1, inSize1, inPattern, inSize2, inDiacritical);
}

// ---------------------------------------------------------------------------------------------
// Character classes

bool VIntlMgr::_CharTest(UniChar inChar, const uint16* inTable)
{
	// The split value changes the speed, not the answer: it picks the end of the table nearer to
	// the character. Going forward, a character below the start of a pair lies in a gap, because
	// the later pairs start higher still.
	int count = inTable[0];
	uint16 split = inTable[1];
	const uint16* pairs = inTable + 2;
	if (inChar <= split)
	{
		for (int i = 0; i < count; ++i)
		{
			if (inChar < pairs[2 * i])
				return false;
			if (inChar <= pairs[2 * i + 1])
				return true;
		}
	}
	else
	{
		// The mirror of the forward search: a character above the end of a pair lies in a gap. In
		// the digit table 0xFF15 is found at the first pair looked at, 0xFF10 to 0xFF19, instead
		// of after 31 others.
		for (int i = count - 1; i >= 0; --i)
		{
			if (inChar > pairs[2 * i + 1])
				return false;
			if (inChar >= pairs[2 * i])
				return true;
		}
	}
	return false;
}

bool VIntlMgr::IsAlpha(UniChar inChar) const { return _CharTest(inChar, sUniAlphaRanges); }
bool VIntlMgr::IsDigit(UniChar inChar) const { return _CharTest(inChar, sUniDigitRanges); }
bool VIntlMgr::IsPunctuation(UniChar inChar) const { return _CharTest(inChar, sUniPunctRanges); }

bool VIntlMgr::IsSpace(UniChar inChar, bool /*inUnused*/) const
{
	// Control characters such as tab and line feed are not spaces here; the answer covers space
	// separators alone.
	return inChar == 0x0020 || inChar == 0x00A0 || (inChar >= 0x2000 && inChar <= 0x200B) || inChar == 0x3000;
}

int VIntlMgr::CharDigitValue(UniChar inChar) const
{
	// Only ASCII '0' to '9' have a value. Other characters that pass IsDigit, such as 0x0660,
	// answer -1, so a caller must test the result before calculating with it.
	return (inChar >= u'0' && inChar <= u'9') ? int(inChar - u'0') : -1;
}

// Builds a table in the layout _CharTest reads, from 65536 flag words of which inMask picks the
// bits. The caller owns the block, obtained from VMemory::NewPtr; null means that memory ran out.
uint16* VIntlMgr::_FillOneRangesArray(const uint16* inFlags, uint8 inMask)
{
	// Worst case: every other code point flagged, 32768 ranges of two words plus the header.
	const size_t workSize = 0x20004;
	uint16* work = static_cast<uint16*>(VMemory::NewPtr(workSize, int(FourCC("strU"))));
	if (work == nullptr)
		return nullptr;
	uint32 count = 0;
	uint64 sumOfFirsts = 0;
	// Wider than a code unit on purpose: a 16-bit counter would wrap from 0xFFFF to 0 and the
	// loops below would not end.
	uint32 cp = 0;
	while (cp < 0x10000)
	{
		if ((inFlags[cp] & inMask) == 0)
		{
			++cp;
			continue;
		}
		uint32 first = cp;
		// The limit is tested before the flag, so a run that reaches 0xFFFF ends without reading
		// beyond the flags.
		while (cp < 0x10000 && (inFlags[cp] & inMask) != 0)
			++cp;
		// The counter now stands one past the run. With flags set for 0x30 to 0x39 it stops at
		// 0x3A, and the pair stored is 0x30, 0x39.
		work[2 + 2 * count] = uint16(first);
		work[3 + 2 * count] = uint16(cp - 1);
		sumOfFirsts += first;
		++count;
	}
	work[0] = uint16(count);
	// The split is the mean of the first code points: runs starting at 0x30 and 0x660 give 0x690 /
	// 2 = 0x348. The test for zero avoids a division by zero when no code point carries the flag;
	// the table is then the header alone.
	work[1] = uint16(count != 0 ? sumOfFirsts / count : 0);
	size_t size = (2 + 2 * size_t(count)) * sizeof(uint16);
	uint16* table = static_cast<uint16*>(VMemory::NewPtr(size, int(FourCC("strU"))));
	if (table != nullptr)
		std::memcpy(table, work, size);
	// The work block goes back whether or not the exact-size copy was obtained, so a failed second
	// allocation leaks nothing and simply answers null.
	VMemory::DisposePtr(work);
	return table;
}

// ---------------------------------------------------------------------------------------------
// Case

void VIntlMgr::ToUpperLowerCase(VString& ioText, bool /*inUnused*/, bool inUpper)
{
	int32 length = ioText.GetLength();
	if (length == 0)
		return;
	if (length < 256)
	{
		// Fewer than 256 units can double and still fit, 255 * 2 = 510, so short texts usually
		// need no heap block.
		UniChar buffer[512];
		int mapped = 512;
		// The last argument of the mapping goes in as the capacity and comes back as the mapped
		// length. A length above 512 means that the result did not fit, and the heap path below
		// takes over.
		if (fImpl.ToUpperLowerCase(ioText.GetCPointer(), length, buffer, mapped, inUpper) && mapped <= 512)
		{
			ioText.FromUniString(buffer, mapped);
			return;
		}
	}
	// Longer texts, and mappings that outgrow the first buffer: a heap block, resized once to
	// the mapped length when a few characters expand more than twice.
	int capacity = length * 2;
	// The first round tries twice the length, the second the exact length the first one reported.
	// For 300 units the capacity is 600; if the mapping asks for 700, the second block holds 700.
	// When memory or the mapping fails, the text stays as it was.
	for (int attempt = 0; attempt < 2; ++attempt)
	{
		UniChar* block = static_cast<UniChar*>(VMemory::NewPtr(size_t(capacity) * 2 + 2, int(FourCC("tupc"))));
		if (block == nullptr)
			return;
		int mapped = capacity;
		bool ok = fImpl.ToUpperLowerCase(ioText.GetCPointer(), length, block, mapped, inUpper);
		if (ok && mapped <= capacity)
		{
			ioText.FromUniString(block, mapped);
			VMemory::DisposePtr(block);
			return;
		}
		VMemory::DisposePtr(block);
		if (!ok)
			return;
		// The mapping succeeded but needs more room, and its reported length is the capacity of
		// the second and last round.
		capacity = mapped;
	}
}

// ---------------------------------------------------------------------------------------------
// Dialect codes

DialectCode VIntlMgr::ResolveDialectCode(DialectCode inDialect)
{
	// A concrete code passes through unchecked, even one without a row; Create maps such codes to
	// a known dialect afterwards.
	if (inDialect != DC_NONE && inDialect != DC_SYSTEM && inDialect != DC_USER)
		return inDialect;
	// Once resolved, the value is reused, so a later change of the preferred languages is not seen
	// here. GetSystemUIDialectCode asks for the list anew on each call.
	uint32 cached = sCurrentDialect.load();
	if (cached != DC_USER)
		return cached;
	// Two tasks resolving at once compute the same value; the first store wins.
	std::vector<std::string> languages = ICUGetPreferredLanguages();
	// The system's language identifier is read as UTF-8 of at most 80 bytes.
	DialectCode resolved = languages.empty() ? DC_ENGLISH_US : _DialectOfLanguageEntry(languages.front(), 80);
	uint32 expected = DC_USER;
	sCurrentDialect.compare_exchange_strong(expected, resolved);
	// Read back instead of returning the local result, so that a thread that lost the race answers
	// the value the others use.
	return sCurrentDialect.load();
}

bool VIntlMgr::IsDialectCode(DialectCode inDialect) { return _FindRow(inDialect) != nullptr; }

const char* VIntlMgr::GetISO6391LanguageCode(DialectCode inDialect)
{
	return _Column(inDialect, &VDialectRow::fISO6391);
}

bool VIntlMgr::GetISO6391LanguageCode(DialectCode inDialect, VString& outCode)
{
	return _SetFromCString(outCode, _Column(inDialect, &VDialectRow::fISO6391));
}

bool VIntlMgr::GetISO6392LanguageCode(DialectCode inDialect, VString& outCode)
{
	return _SetFromCString(outCode, _Column(inDialect, &VDialectRow::fISO6392));
}

bool VIntlMgr::GetISOLanguageName(DialectCode inDialect, VString& outName)
{
	return _SetFromCString(outName, _Column(inDialect, &VDialectRow::fEnglishName));
}

const char* VIntlMgr::GetISO3166RegionCode(DialectCode inDialect)
{
	const char* region = _Column(inDialect, &VDialectRow::fISO3166);
	// Turns a blank column into null, so a caller gets either a usable region or null: 2060 gives
	// "BE", 94 gives null just as an unknown code does.
	return (region != nullptr && region[0] != 0) ? region : nullptr;
}

bool VIntlMgr::GetISO3166RegionCode(DialectCode inDialect, VString& outCode)
{
	return _SetFromCString(outCode, _Column(inDialect, &VDialectRow::fISO3166));
}

bool VIntlMgr::GetRFC3066BisSubTagRegionCode(DialectCode inDialect, VString& outCode)
{
	return _SetFromCString(outCode, _Column(inDialect, &VDialectRow::fRFC3066BisSubTag));
}

bool VIntlMgr::GetBCP47LanguageCode(DialectCode inDialect, VString& outCode)
{
	// Uses the country column, where GetRFC3066BisLanguageCodeWithDialectCode uses the subtag
	// column: 1028 gives "zh-TW" here and "zh-Hant" there, 2074 gives "sr-RS" here and "sr-Latn"
	// there.
	return _SetLanguageTag(outCode, inDialect, '-', &VDialectRow::fISO3166);
}

bool VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(DialectCode inDialect, VString& outCode, char inSeparator)
{
	return _SetLanguageTag(outCode, inDialect, inSeparator, &VDialectRow::fRFC3066BisSubTag);
}

bool VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(const VString& inTag, DialectCode& outDialect,
														bool inRetryWithLanguageOnly, bool inBareLanguageGivesPrimary)
{
	std::string tag = _ToUTF8(inTag, 255 * 4);
	bool hasHyphen = tag.find('-') != std::string::npos;
	bool hasUnderscore = tag.find('_') != std::string::npos;
	// Without a separator the whole text is the language. The split is then just a test for
	// emptiness, as an empty text yields no piece at all.
	if (!hasHyphen && !hasUnderscore)
	{
		std::vector<std::string> pieces = _Split(tag, '-');
		if (pieces.size() != 1)
		{
			outDialect = DC_USER;
			return false;
		}
		std::string language = _ToUTF8(inTag, 255);
		return GetDialectCodeWithRFC3066BisLanguageCode(language.c_str(), nullptr, outDialect, inRetryWithLanguageOnly,
														inBareLanguageGivesPrimary);
	}
	std::vector<std::string> pieces = _Split(tag, '-');
	// Hyphens are tried first, underscores when they do not give exactly two pieces: "fr-CA" and
	// "fr_CA" both end as "fr" and "CA". A tag of three parts such as "zh-Hant-TW" fits neither
	// way, so the answer is false and DC_USER.
	if (pieces.size() != 2)
		pieces = _Split(tag, '_');
	if (pieces.size() != 2)
	{
		outDialect = DC_USER;
		return false;
	}
	if (pieces[0].size() > 255)
		pieces[0].resize(255);
	if (pieces[1].size() > 255)
		pieces[1].resize(255);
	return GetDialectCodeWithRFC3066BisLanguageCode(pieces[0].c_str(), pieces[1].c_str(), outDialect,
													inRetryWithLanguageOnly, inBareLanguageGivesPrimary);
}

bool VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(const char* inLanguage, const char* inRegion,
														DialectCode& outDialect, bool inRetryWithLanguageOnly,
														bool inBareLanguageGivesPrimary)
{
	// Set before any test, so that each failing path leaves DC_USER and not an old value of the
	// caller's.
	outDialect = DC_USER;
	if (inLanguage == nullptr)
		return false;
	const VDialectRow* row = nullptr;
	bool primary = inBareLanguageGivesPrimary;
	if (inRegion != nullptr)
	{
		row = _FindRowWithLanguage(inLanguage, inRegion);
		// A row found by its region is answered with its own code, even if the caller asked for
		// the primary dialect: "fr" with "CA" stays 3084. The retry without the region turns the
		// primary form on, whatever the caller passed.
		primary = false;
		if (row == nullptr && inRetryWithLanguageOnly)
		{
			row = _FindRowWithLanguage(inLanguage, "");
			primary = true;
		}
	}
	else
		row = _FindRowWithLanguage(inLanguage, "");
	if (row == nullptr)
		return false;
	// The primary form swaps the sublanguage for 1. The bare "es" finds row 3082, and (3082 &
	// 0x3FF) | 0x400 = 10 + 1024 = 1034; without the option the answer is 3082 itself.
	outDialect = primary ? ((DialectCode(row->fCode) & 0x3FF) | 0x400) : DialectCode(row->fCode);
	return true;
}

bool VIntlMgr::GetDialectCodeWithISOLanguageName(const VString& inName, DialectCode& outDialect)
{
	VString name(inName);
	name.ToLowerCase();
	for (int32 i = 0; i < sDialectsCount; ++i)
	{
		const VDialectRow& row = sDialectsList[i];
		// Rows with a subtag are passed over, so a regional variant is not taken for the language
		// itself. "arabic" stops at the row with code 1, and 1 + 0x400 = 1025. When no name fits,
		// outDialect keeps the caller's value, unlike in the lookups by tag.
		if (row.fRFC3066BisSubTag[0] == 0 && VString(row.fEnglishName).EqualToString(name, false))
		{
			outDialect = (DialectCode(row.fCode) & 0xFF) + 0x400;
			return true;
		}
	}
	return false;
}

// Grades how close two tags are: 4 for equal texts, 3 when just the first names a region ("fr-CA"
// and "fr"), 2 when just the second does, 1 for one language with two regions ("fr-CA" and
// "fr-BE"), 0 for different languages, and -1 when either tag has no dialect.
int VIntlMgr::Compare2RFC3066LanguageCodes(const VString& inCode1, const VString& inCode2)
{
	VString a(inCode1);
	VString b(inCode2);
	a.ToLowerCase();
	b.ToLowerCase();
	DialectCode da = DC_USER;
	DialectCode db = DC_USER;
	if (!GetDialectCodeWithRFC3066BisLanguageCode(a, da, true, true) ||
		!GetDialectCodeWithRFC3066BisLanguageCode(b, db, true, true))
		return -1;
	if (a.EqualToString(b, false))
		return 4;
	std::vector<VString> pa;
	std::vector<VString> pb;
	a.GetSubStrings(u'-', pa);
	b.GetSubStrings(u'-', pb);
	bool sameFirst = !pa.empty() && !pb.empty() && pa[0].EqualToString(pb[0], false);
	if (pa.size() == 2 && pb.size() == 1)
		return sameFirst ? 3 : 0;
	if (pa.size() == 1 && pb.size() == 2)
		return sameFirst ? 2 : 0;
	if (pa.size() == 2 && pb.size() == 2)
		return sameFirst ? 1 : 0;
	return 0;
}

void VIntlMgr::GetAllDialects(std::vector<uint32>& outDialects)
{
	// Appends without clearing the list, and a code that stands in two rows, such as 1044, is
	// added twice.
	for (int32 i = 0; i < sDialectsCount; ++i)
		outDialects.push_back(uint32(sDialectsList[i].fCode));
}

void VIntlMgr::GetDialectsHavingCollator(std::vector<std::pair<VString, DialectCode>>& outDialects)
{
	// Appends one pair for each row of the dialect table; no collator is consulted. The language
	// code is looked up again by dialect, so it comes from the first row that has the code.
	for (int32 i = 0; i < sDialectsCount; ++i)
	{
		DialectCode code = DialectCode(sDialectsList[i].fCode);
		outDialects.emplace_back(VString(GetISO6391LanguageCode(code)), code);
	}
}

DialectCode VIntlMgr::GetSystemUIDialectCode()
{
	std::vector<std::string> languages = ICUGetPreferredLanguages();
	return languages.empty() ? DC_ENGLISH_US : _DialectOfLanguageEntry(languages.front());
}

void VIntlMgr::GetSystemUIDialectCodes(std::vector<uint32>& outDialects)
{
	// The list is replaced here, not extended. It keeps the user's order of preference, and a
	// language that is not recognised takes its place as English instead of being dropped.
	outDialects.clear();
	for (const std::string& entry : ICUGetPreferredLanguages())
		outDialects.push_back(_DialectOfLanguageEntry(entry));
}

bool VIntlMgr::IsSystemUIDialectIdeographic()
{
	// The codes are the table's Chinese (1028, 2052, 3076, 4100), Japanese (1041) and Korean
	// (1042, 2066) rows. A new row for one of these languages needs a case here.
	switch (GetSystemUIDialectCode())
	{
		case 1028:
		case 1041:
		case 1042:
		case 2052:
		case 2066:
		case 3076:
		case 4100: return true;
		default: return false;
	}
}

bool VIntlMgr::IsRightToLeftDialect(DialectCode inDialect)
{
	// The low ten bits drop the region, so one test serves all variants: 3073 & 0x3FF = 1 is
	// Arabic. The other three are the primary languages of 1037 Hebrew, 1056 Urdu and 1065
	// Persian.
	DialectCode primary = ResolveDialectCode(inDialect) & 0x3FF;
	return primary == 1 || primary == 13 || primary == 32 || primary == 41;
}

uint32 VIntlMgr::DialectCodeToScriptCode(DialectCode inDialect)
{
	for (const ScriptRange& range : sScriptRanges)
	{
		if (inDialect >= range.fFirst && inDialect <= range.fLast)
			return range.fScript;
	}
	return 0xFFFFFFFF;
}

DialectCode VIntlMgr::MAC_LanguageCodeToDialectCode(int inMacLanguage)
{
	for (const MacLanguage& entry : sMacLanguages)
	{
		if (entry.fMac == inMacLanguage)
			return entry.fDialect;
	}
	return DC_ENGLISH_US;
}

bool VIntlMgr::IsAMacCharacter(uint8 inChar, uint8 inKind)
{
	bool letter = (inChar >= 'a' && inChar <= 'z') || (inChar >= 'A' && inChar <= 'Z');
	bool digit = inChar >= '0' && inChar <= '9';
	// The underscore counts as a letter here, so kinds 1 and 2 accept it along with bytes from
	// 0x80 up, while kinds 3 and 4 name it themselves and otherwise stay within ASCII.
	bool macLetter = (inChar >= 0x80 && inChar <= 0x9F) || inChar == 0xAE || inChar == 0xBE ||
					 (inChar >= 0xCB && inChar <= 0xCF) || inChar == '_';
	switch (inKind)
	{
		case 0: return inChar == '\t' || inChar == '\r' || (inChar >= 0x20 && inChar != 0x7F);
		case 1: return letter || digit || macLetter;
		case 2: return letter || macLetter;
		case 3: return letter || digit || inChar == '_';
		case 4: return letter || inChar == '_';
		case 5: return digit;
		default: return false;
	}
}

// ---------------------------------------------------------------------------------------------
// Localisation folders

void VIntlMgr::GetLocalizationFolderNames(DialectCode inDialect, std::vector<VString>& outNames)
{
	// Cleared first, so an unknown dialect gives an empty list. For 2060 the names are fr-be,
	// fr_be, fr, fr_BE and French, each with .lproj. The order counts, because
	// RetainLocalizationFile goes through the folders from the last to the first.
	outNames.clear();
	const VDialectRow* row = _FindRow(inDialect);
	if (row == nullptr)
		return;
	auto sameName = [](const VString& a, const VString& b) {
		return GetCurrentIntlManager()->EqualString(a.GetCPointer(), a.GetLength(), b.GetCPointer(), b.GetLength(),
													false);
	};
	VString first;
	GetRFC3066BisLanguageCodeWithDialectCode(inDialect, first, '-');
	first.AppendCString(".lproj");
	outNames.push_back(first);

	VString second;
	GetRFC3066BisLanguageCodeWithDialectCode(inDialect, second, '_');
	second.AppendCString(".lproj");
	// Without a subtag the separator is not written, so for 1036 the first three forms are all
	// fr.lproj. Each later form is compared with the first, which leaves fr, fr_FR and French.
	if (!sameName(second, first))
		outNames.push_back(second);

	VString third(row->fISO6391);
	third.AppendCString(".lproj");
	if (!sameName(third, first))
		outNames.push_back(third);

	if (row->fISO3166[0] != 0)
	{
		VString fourth(row->fISO6391);
		fourth.AppendCString("_");
		fourth.AppendCString(row->fISO3166);
		fourth.AppendCString(".lproj");
		if (!sameName(fourth, first))
			outNames.push_back(fourth);
	}

	// The table mostly writes names in lower case, while the folder name takes a capital: "french"
	// gives French.lproj. Only an ASCII letter in first place is changed, so "Sami" stays as it
	// is.
	std::string name = row->fEnglishName;
	if (!name.empty() && name[0] >= 'a' && name[0] <= 'z')
		name[0] = char(name[0] - 32);
	VString fifth(name.c_str());
	fifth.AppendCString(".lproj");
	outNames.push_back(fifth);
}

bool VIntlMgr::GetLocalizationFoldersWithDialect(DialectCode inDialect, const VFilePath& inFolder,
												 std::vector<VRefPtr<VFolder>>& ioFolders)
{
	if (inFolder.IsEmpty() || !inFolder.IsValid())
		return false;
	VFilePath base(inFolder);
	// The path may come without its final separator and then reads as a file's path. A ':' added
	// to the native text makes it a folder, which ToSubFolder below builds on.
	if (!base.IsFolder())
		base.FromFullPath(base.GetPath() + VString(":"), FilePathStyle_Native);
	std::vector<VString> names;
	GetLocalizationFolderNames(inDialect, names);
	for (const VString& name : names)
	{
		VFilePath path(base);
		path.ToSubFolder(name);
		// The pointer adopts the reference of the new object, so a folder that does not exist is
		// freed at the end of the round, and one put in the list stays alive through the list's
		// own reference.
		VRefPtr<VFolder> folder(new VFolder(path, nullptr), true);
		if (folder->Exists())
			ioFolders.push_back(folder);
	}
	// Judges the whole list, folders passed in by the caller included, so pass an empty list to
	// learn whether this call found one.
	return !ioFolders.empty();
}

VFile* VIntlMgr::RetainLocalizationFile(const VFilePath& inFolder, const VString& inFileName, DialectCode inDialect,
										bool* outFoundFolders)
{
	std::vector<VRefPtr<VFolder>> folders;
	const bool found = GetLocalizationFoldersWithDialect(inDialect, inFolder, folders);
	if (outFoundFolders != nullptr)
		*outFoundFolders = found;
	// Taken from the back, so the folder with the language's full name comes first and the one
	// with the exact tag last: for 1036 French.lproj is asked before fr.lproj. The file returned
	// carries its first reference, which the caller must release.
	for (auto it = folders.rbegin(); it != folders.rend(); ++it)
	{
		VFilePath path((*it)->GetPath());
		path.ToSubFile(inFileName);
		VFile* file = new VFile(path, nullptr);
		if (file->Exists())
			return file;
		file->Release();
	}
	return nullptr;
}

bool VIntlMgr::DebugConvertString(const void* inSrc, int inSrcBytes, CharSet inSrcSet, void* outDst, int* ioDstBytes,
								  CharSet inDstSet)
{
	if (inSrcSet != inDstSet || ioDstBytes == nullptr)
		return false;
	// Nothing is converted: equal character sets are copied and different ones refused. ioDstBytes
	// goes in as the room available and comes out as the bytes copied, so a longer source is cut
	// and still answers true. memmove allows the two areas to overlap.
	int n = inSrcBytes < *ioDstBytes ? inSrcBytes : *ioDstBytes;
	if (n < 0)
		n = 0;
	if (n > 0)
		std::memmove(outDst, inSrc, size_t(n));
	*ioDstBytes = n;
	return true;
}

// ---------------------------------------------------------------------------------------------
// Locale strings and formats

namespace {

void _AppendPadded(VString& ioText, int64 inValue, int inWidth)
{
	// Field widths are at most 999 digits.
	if (inWidth < 1)
		inWidth = 1;
	else if (inWidth > 999)
		inWidth = 999;
	char buf[1100];
	// The width is a minimum: 7 with width 3 gives "007", while a number with more digits is
	// written whole. The buffer of 1100 holds the widest field of 999 and its terminator.
	std::snprintf(buf, sizeof(buf), "%0*lld", inWidth, static_cast<long long>(inValue));
	ioText.AppendCString(buf);
}


void _SetFromU16(VString& outText, const std::u16string& inText)
{
	outText.FromUniString(inText.data(), int32(inText.size()));
}

// Calls inVisit for each unit of a platform pattern outside quotes: a quote (" or ') skips
// everything up to the next identical quote.
template <class Visit>
void _ForEachUnquotedUnit(const VString& inPattern, Visit inVisit)
{
	const UniChar* p = inPattern.GetCPointer();
	int32 n = inPattern.GetLength();
	for (int32 i = 0; i < n; ++i)
	{
		UniChar c = p[i];
		if (c == u'"' || c == u'\'')
		{
			// Stops in front of the closing quote; the step after the loop lands on it and the
			// loop's own step passes it. In "H'h'mm" the visitor sees H, m and m. A quote that is
			// not closed hides the rest of the pattern.
			while (i + 1 < n && p[i + 1] != c)
				++i;
			++i;
			continue;
		}
		inVisit(c);
	}
}

}  // namespace

void VIntlMgr::ScanTimePattern(const VString& inPattern, bool& outUseAMPM, VString& outTimeSeparator)
{
	outUseAMPM = false;
	outTimeSeparator.Clear();
	// The first unquoted unit that is not a letter becomes the separator, and later ones are
	// ignored. "h:mm a" gives ":" and the AM/PM clock; the space before the 'a' comes too late to
	// count.
	_ForEachUnquotedUnit(inPattern, [&](UniChar c) {
		if (c == u'a')
			outUseAMPM = true;
		else if (!vstring_detail::IsASCIILetter(c) && outTimeSeparator.IsEmpty())
			outTimeSeparator.FromUniChar(c);
	});
}

void VIntlMgr::ScanDatePattern(const VString& inPattern, VString& outDateSeparator, int32& outDateOrder)
{
	outDateSeparator.Clear();
	std::string order;
	_ForEachUnquotedUnit(inPattern, [&](UniChar c) {
		if (c == u'M' || c == u'd' || c == u'y')
		{
			// Each letter is noted at its first appearance only, so "dd/MM/yyyy" collapses to
			// "dMy" and gives order 1 with the separator "/".
			if (order.find(char(c)) == std::string::npos)
				order.push_back(char(c));
		}
		else if (!vstring_detail::IsASCIILetter(c) && outDateSeparator.IsEmpty())
			outDateSeparator.FromUniChar(c);
	});
	// The index in this list is the value kept in fDateOrder, so the entries must not be moved. A
	// pattern that lacks one of the three parts matches none and gives 0, the same as month, day,
	// year.
	static const char* const sOrders[6] = {"Mdy", "dMy", "yMd", "Myd", "dyM", "ydM"};
	outDateOrder = 0;
	for (int32 i = 0; i < 6; ++i)
	{
		if (order == sOrders[i])
			outDateOrder = i;
	}
}

void VIntlMgr::_InitLocaleVariables()
{
	// The user's own locale gives the separators and patterns, whatever the manager's dialect;
	// without one (the C locale), the manager's own locale does.
	std::shared_ptr<const ICULocale> locale = ICULocale::CreateCurrent();
	if (locale == nullptr)
		locale = fImpl.GetCFLocaleRef();
	if (locale == nullptr)
		return;
	// A reference into the locale object, which the local shared pointer keeps alive until the
	// method ends.
	const std::string& name = locale->GetName();

	ICUNumberSymbols numbers;
	if (ICUGetNumberSymbols(name, numbers))
	{
		_SetFromU16(fDecimalSeparator, numbers.fDecimal);
		_SetFromU16(fThousandSeparator, numbers.fGrouping);
		// The generic currency sign means the locale names no currency.
		if (numbers.fCurrency == u"\u00A4")
			numbers.fCurrency = u"\u20AC";
		_SetFromU16(fCurrency, numbers.fCurrency);
	}

	// The pattern text is reused by the lookups below. Each result is stored only when its own
	// lookup succeeded, so a failure leaves that member as it was and not with the pattern of
	// another style.
	std::u16string am, pm, pattern;
	if (ICUGetAmPmSymbols(name, am, pm))
	{
		_SetFromU16(fAMString, am);
		_SetFromU16(fPMString, pm);
	}
	if (ICUGetDatePattern(name, ICUDateStyle::kNone, ICUDateStyle::kShort, pattern))
	{
		VString timePattern;
		_SetFromU16(timePattern, pattern);
		ScanTimePattern(timePattern, fUseAMPM, fTimeSeparator);
	}
	if (ICUGetDatePattern(name, ICUDateStyle::kShort, ICUDateStyle::kNone, pattern))
	{
		VString datePattern;
		_SetFromU16(datePattern, pattern);
		ScanDatePattern(datePattern, fDateSeparator, fDateOrder);
	}
	// The order fixes the array index: short 0, medium 1, long 2, full 3. GetDatePattern and
	// GetTimePattern read the arrays by these numbers.
	const ICUDateStyle styles[4] = {ICUDateStyle::kShort, ICUDateStyle::kMedium, ICUDateStyle::kLong,
									ICUDateStyle::kFull};
	for (int i = 0; i < 4; ++i)
	{
		if (ICUGetDatePattern(name, ICUDateStyle::kNone, styles[i], pattern))
			_SetFromU16(fTimePatterns[i], pattern);
		if (ICUGetDatePattern(name, styles[i], ICUDateStyle::kNone, pattern))
			_SetFromU16(fDatePatterns[i], pattern);
	}
}

const VString& VIntlMgr::GetDatePattern(EOSFormats inFormat) const
{
	int i = int(inFormat);
	// Formats outside 0 to 2 fall to index 3, the full style, so a stray value does not reach
	// beyond the four entries. GetTimePattern does the same.
	return fDatePatterns[(i >= 0 && i <= 2) ? i : 3];
}

const VString& VIntlMgr::GetTimePattern(EOSFormats inFormat) const
{
	int i = int(inFormat);
	return fTimePatterns[(i >= 0 && i <= 2) ? i : 3];
}

void VIntlMgr::FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	fImpl.FormatDate(inTime, outText, inFormat, inUTC);
}

void VIntlMgr::FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	fImpl.FormatTime(inTime, outText, inFormat, inUTC);
}

void VIntlMgr::FormatDate(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	fImpl.FormatDate(inTime, outText, inFormat, inUTC);
}

void VIntlMgr::FormatTime(const VIntlTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC)
{
	fImpl.FormatTime(inTime, outText, inFormat, inUTC);
}

void VIntlMgr::FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat)
{
	fImpl.FormatDuration(inDuration, outText, inFormat);
}

void VIntlMgr::GetMonthName(int inMonth, bool inAbbreviated, VString& outName)
{
	// Months count from 1 and week days, below, from 0. A number outside the range gives an empty
	// name and does not reach fImpl.
	if (inMonth < 1 || inMonth > 12)
	{
		outName.Clear();
		return;
	}
	fImpl.GetMonthName(inMonth, inAbbreviated, outName);
}

void VIntlMgr::GetWeekDayName(int inDay, bool inAbbreviated, VString& outName)
{
	if (inDay < 0 || inDay > 6)
	{
		outName.Clear();
		return;
	}
	fImpl.GetWeekDayName(inDay, inAbbreviated, outName);
}

void VIntlMgr::FormatDateTimeWithPattern(const VTime& inTime, const VString& inPattern, bool inUTC,
										 const VString* inMonthName, VString& outText)
{
	int16 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
	if (inUTC)
		inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
	else
		inTime.GetLocalTime(year, month, day, hour, minute, second, millisecond);

	// Built apart and assigned at the very end, so outText may be the same object as the pattern
	// or the month name: the pattern's units are read through a raw pointer until the loop is
	// done.
	VString result;
	const UniChar* p = inPattern.GetCPointer();
	int32 n = inPattern.GetLength();
	int32 i = 0;
	while (i < n)
	{
		UniChar c = p[i];
		if (!vstring_detail::IsASCIILetter(c))
		{
			result.AppendUniChar(c);
			++i;
			continue;
		}
		int32 run = 1;
		while (i + run < n && p[i + run] == c)
			++run;
		// The letters one field takes; a longer run is read as several fields.
		int32 take = run;
		// Limits how many letters one field uses up. Six M are read as a field of five and another
		// of one, because the index advances by the letters taken and not by the whole run.
		switch (c)
		{
			case u'M':
			case u'L': take = run > 5 ? 5 : run; break;
			case u'd':
			case u'H':
			case u'k':
			case u'K':
			case u'h':
			case u'm':
			case u's': take = run > 2 ? 2 : run; break;
			case u'D': take = run > 3 ? 3 : run; break;
			case u'E': take = run > 6 ? 6 : run; break;
			case u'G': take = run > 5 ? 5 : run; break;
			case u'a': take = 1; break;
			default: break;
		}
		// Concerns the letters without a limit of their own, such as 'y' and 'g'; the other
		// numeric fields take three letters at most.
		int32 width = take > 999 ? 999 : take;
		switch (c)
		{
			case u'y':
			case u'Y':
				if (take == 1)
					_AppendPadded(result, year, 1);
				else
					_AppendPadded(result, year, width);
				break;
			case u'M':
			case u'L':
				// One or two letters give the number, three the short name, four the full name and
				// five its first character. For March that is 3, 03, the two names and the
				// initial. A month name passed in replaces the name in the last three forms, the
				// short one included.
				if (take <= 2)
					_AppendPadded(result, month, take);
				else
				{
					VString name;
					if (inMonthName != nullptr)
						name = *inMonthName;
					else
						GetMonthName(month, take == 3, name);
					if (take == 5)
					{
						if (!name.IsEmpty())
							result.AppendUniChar(name.GetUniChar(1));
					}
					else
						result.AppendString(name);
				}
				break;
			case u'd': _AppendPadded(result, day, take); break;
			case u'D': _AppendPadded(result, VTime::ComputeYearDay(year, month, day), take); break;
			case u'g': _AppendPadded(result, VTime::ComputeJulianDay(year, month, day), width); break;
			case u'E':
			{
				int32 w = VTime::ComputeWeekDay(year, month, day);
				if (w < 0 || w > 6)
					break;
				VString name;
				GetWeekDayName(w, take <= 3, name);
				if (take <= 4)
					result.AppendString(name);
				else
					result.AppendUniChars(name.GetCPointer(), name.GetLength() < take - 4 ? name.GetLength() : take - 4);
				break;
			}
			case u'G':
				result.AppendCString(take <= 3 ? "AD" : (take == 4 ? "Anno Domini" : "A"));
				break;
			// The four hour letters differ at midnight and after noon. Hour 0 gives 0 for H, 24
			// for k, 0 for K and 12 for h; hour 13 gives 13, 13, 1 and 1.
			case u'H': _AppendPadded(result, hour, take); break;
			case u'k': _AppendPadded(result, hour == 0 ? 24 : hour, take); break;
			case u'K': _AppendPadded(result, hour % 12, take); break;
			case u'h': _AppendPadded(result, (hour % 12) == 0 ? 12 : hour % 12, take); break;
			case u'm': _AppendPadded(result, minute, take); break;
			case u's': _AppendPadded(result, second, take); break;
			// A fixed English text; the locale's own marks in fAMString and fPMString are not
			// consulted.
			case u'a': result.AppendCString(hour < 12 ? "AM" : "PM"); break;
			// These letters use up their run and write nothing. Letters without a case are copied
			// as they stand, so the T in "yyyy-MM-ddTHH:mm" appears in the result.
			case u'A':
			case u'F':
			case u'Q':
			case u'S':
			case u'V':
			case u'W':
			case u'Z':
			case u'c':
			case u'e':
			case u'q':
			case u'u':
			case u'v':
			case u'w':
			case u'z': break;
			default: result.AppendUniChars(p + i, take); break;
		}
		i += take;
	}
	outText = result;
}

// ---------------------------------------------------------------------------------------------
// Words

bool VIntlMgr::_IsItaDeadChar(UniChar inChar) const
{
	// Control characters are settled without a table search. Whatever is neither letter nor digit
	// ends a word, so an apostrophe divides "l'eau" into "l" and "eau".
	if (inChar < 0x20)
		return true;
	return !(IsAlpha(inChar) || IsDigit(inChar));
}

bool VIntlMgr::_HasApostropheSecondFollowedByVowel(const VString& inText, int inPosition, int inLength)
{
	// For "l'eau" with position 1 and length 5, the second unit is the apostrophe and the third an
	// 'e', so the answer is true. Besides the vowels, 'h' and 'y' count too.
	if (inLength <= 3)
		return false;
	// The unit at 0-based inPosition, the substring from 1-based inPosition.
	UniChar c = inText.GetUniChar(inPosition + 1);
	if (c != 0x2019 && c != u'\'')
		return false;
	int32 start = inPosition - 1;
	if (start < 0 || start + inLength > inText.GetLength())
		return false;
	VString sub;
	sub.FromUniString(inText.GetCPointer() + start, inLength);
	ToUpperLowerCase(sub, false, false);
	UniChar third = sub.GetUniChar(3);
	return third == u'a' || third == u'e' || third == u'h' || third == u'i' || third == u'o' || third == u'u' ||
		   third == u'y';
}

bool VIntlMgr::GetWordBoundariesWithOptions(const VString& inText, std::vector<std::pair<int, int>>& outBoundaries,
											unsigned inOptions)
{
	std::vector<std::pair<int, int>> words;
	if (inText.IsEmpty() || inText.IsNull())
	{
		outBoundaries.swap(words);
		return true;
	}
	// An empty text has been answered with true and no words by now. Without bit 0x1 no splitting
	// is done here, and false tells the caller that the empty list is not a result.
	if ((inOptions & 0x1) == 0)
	{
		outBoundaries.clear();
		return false;
	}
	const UniChar* p = inText.GetCPointer();
	int n = inText.GetLength();
	int i = 0;
	while (i < n)
	{
		if (_IsItaDeadChar(p[i]))
		{
			++i;
			continue;
		}
		int start = i;
		while (i < n && !_IsItaDeadChar(p[i]))
			++i;
		// Words are reported as a 1-based start and a length: "Hi, you" gives (1, 2) and (5, 3).
		// Callers that index the text subtract one.
		words.emplace_back(start + 1, i - start);
		++i;  // the separator that ended the word
	}
	outBoundaries.swap(words);
	return true;
}

bool VIntlMgr::FindWord(const VString& inText, const VString& inWord, const VCompareOptions& inOptions)
{
	bool diacritical = inOptions.IsDiacritical();
	bool wildInWord = inWord.FindUniChar(GetWildChar()) > 0;
	// With a wild character in play, or with mode bit 0x4, the words are cut out first and each is
	// compared as a whole with the pattern. Searching the raw text would let the wild character
	// reach across separators.
	if ((inOptions.IsLike() && wildInWord) || (fKeywordSearchMode & 0x4) != 0)
	{
		std::vector<std::pair<int, int>> words;
		GetWordBoundariesWithOptions(inText, words, unsigned(fKeywordSearchMode));
		for (const auto& w : words)
		{
			if (fCollator->EqualString_Like(inText.GetCPointer() + w.first - 1, w.second, inWord.GetCPointer(),
											inWord.GetLength(), diacritical))
				return true;
		}
		return false;
	}
	if ((fKeywordSearchMode & 0x1) == 0)
		return false;
	const UniChar* text = inText.GetCPointer();
	int n = inText.GetLength();
	int offset = 0;
	while (offset < n)
	{
		int matched = 0;
		int pos = fCollator->FindString(text + offset, n - offset, inWord.GetCPointer(), inWord.GetLength(), diacritical,
										&matched);
		if (pos <= 0)
			return false;
		// In "concat cat" the word "cat" is first found at 4, but the 'n' before it is no
		// separator. The search goes on from offset 4 and finds it at 4 + 4 = 8, where a space
		// precedes and the text ends, so the answer is true.
		int start = offset + pos;  // 1-based
		// The 0-based index of the first unit behind the match. The length comes from the
		// collator, since texts that compare as equal need not have the same number of units.
		int after = start - 1 + matched;
		bool startOK = start == 1 || _IsItaDeadChar(text[start - 2]);
		bool endOK = after >= n || _IsItaDeadChar(text[after]);
		if (startOK && endOK)
			return true;
		// One unit past the start of the rejected match, not past its end: an occurrence that
		// overlaps it is still found, and the search moves on each time.
		offset = start;
	}
	return false;
}

// Answers pairs of 1-based start and matched length that do not overlap: "aa" is found once in
// "aaa". With eFindStringMode_All the word list stays empty, so no match is rejected.
void VIntlMgr::FindStrings(const VString& inText, const VString& inPattern, EFindStringMode inMode, bool inDiacritical,
						   std::vector<std::pair<int, int>>& outFound)
{
	outFound.clear();
	if (inPattern.IsEmpty() || inPattern.IsNull())
		return;
	std::vector<std::pair<int, int>> words;
	if (inMode != eFindStringMode_All)
		GetWordBoundariesWithOptions(inText, words, unsigned(fKeywordSearchMode));
	const UniChar* text = inText.GetCPointer();
	int n = inText.GetLength();
	int offset = 0;
	while (offset < n)
	{
		int matched = 0;
		int pos = fCollator->FindString(text + offset, n - offset, inPattern.GetCPointer(), inPattern.GetLength(),
										inDiacritical, &matched);
		if (pos <= 0)
			break;
		int a = offset + pos;
		int e = a + matched;
		bool keep = true;
		for (const auto& w : words)
		{
			int f = w.first;
			int l = w.second;
			// Strict comparisons, so a match that begins or ends exactly at the edge of a word
			// does not cut it. In "concat" the match "cat" runs from 4 to 7 in a word from 1 to 7:
			// its start is inside, its end is not. For "con" it is the other way round.
			bool startInside = f < a && a < f + l;
			bool endInside = f < e && e < f + l;
			if ((inMode == eFindStringMode_NotInsideWord && (startInside || endInside)) ||
				(inMode == eFindStringMode_StartNotInsideWord && startInside) ||
				(inMode == eFindStringMode_EndNotInsideWord && endInside))
			{
				keep = false;
				break;
			}
		}
		if (keep)
			outFound.emplace_back(a, matched);
		if (e - 1 >= n)
			break;
		// Resume behind the match (never in place, even for an empty match).
		offset = (e - 1 > offset) ? e - 1 : offset + 1;
	}
}

bool VIntlMgr::GetBidiRuns(const UniChar* inText, int inLength, std::vector<VBidiRun>& outRuns,
						   std::vector<int>& outOrder, int inParagraphLevel, bool inIgnoreTrailingCR)
{
	outRuns.clear();
	outOrder.clear();
	int length = inLength;
	if (inIgnoreTrailingCR && length > 0 && inText != nullptr && inText[length - 1] == 0x000D)
		--length;
	// The whole text becomes one run whose direction is the lowest bit of the paragraph level; the
	// characters are not examined. With level 1, "abc" and an ignored final CR give start 0,
	// length 3, direction 1, and the answer true. An empty text still gets a run, of length 0.
	outRuns.emplace_back(0, length, inParagraphLevel & 1);
	outOrder.push_back(0);
	return (inParagraphLevel & 1) != 0;
}

}  // namespace plim
