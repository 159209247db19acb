#include "VCollator.h"

#include <vector>

#include "ICULocale.h"
#include "VIntlMgr.h"
#include "VString.h"
#include "VSystem.h"

namespace plim {

// ---------------------------------------------------------------------------------------------
// VCollator

VCollator::VCollator(DialectCode inDialect) : fDialect(inDialect), fWildChar(sDefaultWildChar), fOptions(1) {}

VCollator::VCollator(const VCollator& inOther)
	: VObject(), IRefCountable(), fDialect(inOther.fDialect), fWildChar(inOther.fWildChar), fOptions(inOther.fOptions)
{
}

VCollator::~VCollator() = default;

void VCollator::SetWildChar(UniChar inWildChar) { fWildChar = inWildChar; }

void VCollator::Reset() { SetWildChar(sDefaultWildChar); }

int VCollator::_FindLast(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
						 bool inWithDiacritics, int* outLengthFound)
{
	int last = 0;
	int lastLength = 0;
	int start = 0;	// 0-based offset of the remaining text
	while (start < inTextSize)
	{
		int length = 0;
		int pos = FindString(inText + start, inTextSize - start, inPattern, inPatternSize, inWithDiacritics, &length);
		if (pos <= 0)
			break;
		last = start + pos;
		lastLength = length;
		// Go on from the unit after the match's first unit, so overlapping matches are seen.
		start = last;
	}
	if (outLengthFound != nullptr)
		*outLengthFound = lastLength;
	return last;
}

bool VCollator::BeginsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
								 bool inWithDiacritics, int* outLengthFound)
{
	if (inPatternSize <= 0)
	{
		if (outLengthFound != nullptr)
			*outLengthFound = 0;
		return true;
	}
	int length = 0;
	bool found = FindString(inText, inTextSize, inPattern, inPatternSize, inWithDiacritics, &length) == 1;
	if (outLengthFound != nullptr)
		*outLengthFound = found ? length : 0;
	return found;
}

bool VCollator::EndsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
							   bool inWithDiacritics, int* outLengthFound)
{
	if (outLengthFound != nullptr)
		*outLengthFound = 0;
	if (inPatternSize <= 0)
		return true;
	int last = _FindLast(inText, inTextSize, inPattern, inPatternSize, inWithDiacritics, nullptr);
	if (last <= 0)
		return false;
	int tail = inTextSize - (last - 1);
	bool equal = EqualString(inText + last - 1, tail, inPattern, inPatternSize, inWithDiacritics);
	if (equal && outLengthFound != nullptr)
		*outLengthFound = tail;
	return equal;
}

// The units that the collator ignores. LIKE skips them on both sides, in the comparison and in
// the equality's walk alike, so that a pattern's first and last units (where a wild char counts
// when the middle is taken literally) are the same for both; a wild char is never skipped.
static inline bool _IsIgnorable(UniChar c) { return c <= 0x0008 || (c >= 0x000E && c <= 0x001F) || c == 0x007F; }

// The text without its ignorable units other than inKept (-1 for none): the text itself when it
// has none, else a copy in ioBuffer.
static void _StripIgnorable(const UniChar*& ioText, int& ioSize, int inKept, std::vector<UniChar>& ioBuffer)
{
	auto skipped = [inKept](UniChar c) { return _IsIgnorable(c) && int(c) != inKept; };
	for (int i = 0; i < ioSize; ++i)
	{
		if (!skipped(ioText[i]))
			continue;
		ioBuffer.reserve(size_t(ioSize));
		ioBuffer.assign(ioText, ioText + i);
		for (++i; i < ioSize; ++i)
		{
			if (!skipped(ioText[i]))
				ioBuffer.push_back(ioText[i]);
		}
		ioText = ioBuffer.data();
		ioSize = int(ioBuffer.size());
		return;
	}
}

int VCollator::CompareString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
								  bool inWithDiacritics)
{
	// The walks below take ignorable units for text: beside a wild char they would make segments
	// of nothing but them, and at a pattern's ends they would hide its wild chars.
	std::vector<UniChar> text;
	std::vector<UniChar> pattern;
	_StripIgnorable(inText, inTextSize, -1, text);
	_StripIgnorable(inPattern, inPatternSize, fWildChar, pattern);
	if (fOptions & kOptionWildCharInMiddleIsLiteral)
		return _CompareString_Like_IgnoreWildCharInMiddle(inText, inTextSize, inPattern, inPatternSize, inWithDiacritics);
	return _CompareString_Like_SupportWildCharInMiddle(inText, inTextSize, inPattern, inPatternSize, inWithDiacritics);
}

int VCollator::_CompareString_Like_SupportWildCharInMiddle(const UniChar* inText, int inTextSize,
														   const UniChar* inPattern, int inPatternSize,
														   bool inWithDiacritics)
{
	const UniChar* t = inText;
	int tLen = inTextSize;
	const UniChar* p = inPattern;
	int pLen = inPatternSize;
	for (;;)
	{
		if (pLen <= 0)
			return CompareString(t, tLen, nullptr, 0, inWithDiacritics);

		if (*p == fWildChar)
		{
			while (pLen > 0 && *p == fWildChar)
			{
				++p;
				--pLen;
			}
			if (pLen == 0)
				return 0;
			int sLen = 0;
			while (sLen < pLen && p[sLen] != fWildChar)
				++sLen;
			if (sLen == pLen)
			{
				// The pattern's tail must end the text: try its last occurrence.
				int last = _FindLast(t, tLen, p, sLen, inWithDiacritics, nullptr);
				if (last <= 0)
					return -1;
				return CompareString(t + last - 1, tLen - (last - 1), p, sLen, inWithDiacritics) == 0 ? 0 : -1;
			}
			int matched = 0;
			int pos = FindString(t, tLen, p, sLen, inWithDiacritics, &matched);
			if (pos <= 0)
				return -1;
			int advance = pos - 1 + matched;
			t += advance;
			tLen -= advance;
			p += sLen;
			pLen -= sLen;
		}
		else
		{
			int sLen = 0;
			while (sLen < pLen && p[sLen] != fWildChar)
				++sLen;
			if (sLen == pLen)
				return CompareString(t, tLen, p, sLen, inWithDiacritics);
			int matched = 0;
			if (!BeginsWithString(t, tLen, p, sLen, inWithDiacritics, &matched))
			{
				const int order = CompareString(t, tLen, p, sLen, inWithDiacritics);
				if (order != 0)
					return order;
				// The whole text is the segment: the rest of the pattern must match nothing.
				matched = tLen;
			}
			t += matched;
			tLen -= matched;
			p += sLen;
			pLen -= sLen;
		}
	}
}

int VCollator::_CompareString_Like_IgnoreWildCharInMiddle(const UniChar* inText, int inTextSize,
														  const UniChar* inPattern, int inPatternSize,
														  bool inWithDiacritics)
{
	bool atStart = inPatternSize > 0 && inPattern[0] == fWildChar;
	bool atEnd = inPatternSize > 0 && inPattern[inPatternSize - 1] == fWildChar;
	if (!atStart && !atEnd)
		return CompareString(inText, inTextSize, inPattern, inPatternSize, inWithDiacritics);
	if (atStart && atEnd)
	{
		if (inPatternSize < 3)
			return 0;
		if (FindString(inText, inTextSize, inPattern + 1, inPatternSize - 2, inWithDiacritics, nullptr) > 0)
			return 0;
		return inTextSize > inPatternSize ? 1 : -1;
	}
	if (atEnd)
	{
		if (BeginsWithString(inText, inTextSize, inPattern, inPatternSize - 1, inWithDiacritics, nullptr))
			return 0;
		return CompareString(inText, inTextSize, inPattern, inPatternSize - 1, inWithDiacritics);
	}
	if (EndsWithString(inText, inTextSize, inPattern + 1, inPatternSize - 1, inWithDiacritics, nullptr))
		return 0;
	return inTextSize > inPatternSize ? 1 : -1;
}

bool VCollator::EqualString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
								 bool inWithDiacritics)
{
	// An ASCII walk decides the common cases; anything it cannot decide goes to the collator.
	// Ignorable units are skipped on both sides (a wild char never is), so the pattern's first
	// and last units are its first and last other units, as the comparison sees them.
	const bool middleLiteral = (fOptions & kOptionWildCharInMiddleIsLiteral) != 0;
	auto skippedInPattern = [this](UniChar c) { return _IsIgnorable(c) && c != fWildChar; };
	int firstP = 0;
	while (firstP < inPatternSize && skippedInPattern(inPattern[firstP]))
		++firstP;
	int lastP = inPatternSize - 1;
	while (lastP > firstP && skippedInPattern(inPattern[lastP]))
		--lastP;
	// With the middle taken literally, the rest of a pattern may begin with a wild char that is
	// literal in the whole one: the collator always gets both whole texts then.
	auto handOver = [&](int inT, int inP) {
		if (middleLiteral)
			inT = inP = 0;
		return CompareString_Like(inText + inT, inTextSize - inT, inPattern + inP, inPatternSize - inP,
								  inWithDiacritics) == 0;
	};
	int ti = 0;
	int pi = 0;
	for (;;)
	{
		while (ti < inTextSize && _IsIgnorable(inText[ti]))
			++ti;
		while (pi < inPatternSize && skippedInPattern(inPattern[pi]))
			++pi;
		if (ti >= inTextSize)
		{
			if (pi >= inPatternSize)
				return true;
			if (middleLiteral)
			{
				// Only a last wild char matches the end of the text here; a first one leaves the
				// pattern's ends to the collator, a middle one is a literal unit.
				if (inPattern[pi] == fWildChar && pi == lastP)
					return true;
				if (inPattern[pi] < 0x7F && !(inPattern[pi] == fWildChar && pi == firstP))
					return false;
				return handOver(0, 0);
			}
			// Wild chars match the end of the text; ignorable units among them count for nothing.
			while (pi < inPatternSize && (inPattern[pi] == fWildChar || skippedInPattern(inPattern[pi])))
				++pi;
			if (pi >= inPatternSize)
				return true;
			if (inPattern[pi] < 0x7F)
				return false;
			return handOver(0, 0);
		}
		if (pi >= inPatternSize)
		{
			if (inText[ti] < 0x7F)
				return false;
			return handOver(0, 0);
		}
		UniChar t = inText[ti];
		UniChar p = inPattern[pi];
		if (t > 0x7F || p > 0x7F || t == u'^' || p == u'^' || t == u'`' || p == u'`' || p == fWildChar)
		{
			bool literalWild = false;
			if (p == fWildChar)
			{
				if (pi == lastP)
					return true;
				literalWild = pi != firstP && middleLiteral && t <= 0x7F && t != u'^' && t != u'`';
			}
			if (!literalWild)
				return handOver(ti, pi);
		}
		if (inWithDiacritics)
		{
			if (t != p)
				return false;
		}
		else
		{
			UniChar ut = (t >= u'a' && t <= u'z') ? UniChar(t - 32) : t;
			UniChar up = (p >= u'a' && p <= u'z') ? UniChar(p - 32) : p;
			if (ut != up)
				return false;
		}
		++ti;
		++pi;
	}
}

bool VCollator::IsPatternCompatibleWithDichotomyAndDiacritics(const UniChar* inPattern, int inSize) const
{
	int wild = -1;
	for (int i = 0; i < inSize; ++i)
	{
		if (inPattern[i] == fWildChar)
		{
			if (i != inSize - 1)
				return false;
			wild = i;
		}
	}
	if (wild < 0)
		return true;
	for (int i = 0; i < inSize; ++i)
	{
		UniChar c = inPattern[i];
		bool kana = (c >= 0x3040 && c <= 0x3094) || c == 0x309D || c == 0x309E || (c >= 0x30A1 && c <= 0x30FE) ||
					(c >= 0xFF65 && c <= 0xFF9F);
		if (kana)
			return false;
	}
	return true;
}

// ---------------------------------------------------------------------------------------------
// VCollator_system

VCollator_system::VCollator_system(DialectCode inDialect, std::shared_ptr<const ICULocale> inLocale)
	: VCollator(inDialect), fCompare(std::move(inLocale))
{
}

VCollator_system::VCollator_system(const VCollator_system& inOther) : VCollator(inOther), fCompare(inOther.fCompare) {}

VCollator_system::~VCollator_system() = default;

VCollator_system* VCollator_system::Create(DialectCode inDialect, VIntlMgr* inManager)
{
	std::shared_ptr<const ICULocale> locale;
	if (inManager != nullptr)
		locale = inManager->GetImpl().GetCFLocaleRef();
	else
		locale = XMacIntlMgr::CreateCFLocaleRef(inDialect);
	if (locale == nullptr)
		return nullptr;
	VCollator_system* collator = new VCollator_system(inDialect, std::move(locale));
	if (!collator->fCompare.HasCollator())
	{
		collator->Release();
		return nullptr;
	}
	return collator;
}

VCollator* VCollator_system::Clone() const { return new VCollator_system(*this); }

int VCollator_system::CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
									bool inWithDiacritics)
{
	// An empty text goes to the platform too: a text of ignorable units is equal to it there,
	// as EqualString finds.
	static const UniChar kEmpty[] = {0};
	if (inSize1 <= 0 && inSize2 <= 0)
		return 0;
	return fCompare.CompareString(inSize1 > 0 ? inText1 : kEmpty, inSize1 > 0 ? inSize1 : 0,
								  inSize2 > 0 ? inText2 : kEmpty, inSize2 > 0 ? inSize2 : 0, inWithDiacritics);
}

bool VCollator_system::EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
								   bool inWithDiacritics)
{
	// The platform equality, empty texts included.
	return fCompare.EqualString(inText1, inSize1 < 0 ? 0 : inSize1, inText2, inSize2 < 0 ? 0 : inSize2,
								inWithDiacritics);
}

int VCollator_system::FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
								 bool inWithDiacritics, int* outLengthFound)
{
	if (inTextSize <= 0 || inPatternSize <= 0)
	{
		if (outLengthFound != nullptr)
			*outLengthFound = 0;
		return (inTextSize > 0 && inPatternSize <= 0) ? 1 : 0;
	}
	return fCompare.FindString(inText, inTextSize, inPattern, inPatternSize, inWithDiacritics, outLengthFound);
}

int VCollator_system::ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
										 int inPatternSize, bool inWithDiacritics, int* outLengthFound)
{
	if (inTextSize <= 0 || inPatternSize <= 0)
	{
		if (outLengthFound != nullptr)
			*outLengthFound = 0;
		return (inTextSize > 0 && inPatternSize <= 0) ? 1 : 0;
	}
	return _FindLast(inText, inTextSize, inPattern, inPatternSize, inWithDiacritics, outLengthFound);
}

void VCollator_system::GetStringComparisonAlgorithmSignature(VString& outSignature) const
{
	VString version;
	VSystem::GetOSVersionString(version);
	outSignature.FromCString("system:");
	outSignature.AppendString(version);
}

}  // namespace plim
