/*
 * Edits, searches, compares, splits and joins the UTF-16 text held by a VString. Positions are
 * 1-based and a search result of 0 means not found, while indices into fString are 0-based. An
 * edit checks its range and the INT32_MAX length limit, calls _PrepareWriteKeepContent, writes
 * through fString, then passes the final length to _Complete. Preparing can move the buffer, so
 * addresses are computed from fString afterwards, and sources that lie in the string's own buffer
 * are copied first. Raw methods compare units exactly; the others ask the current collator or
 * VIntlMgr.
 */
#include "VString.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <cwchar>
#include <vector>

#include "CNumericLocale.h"
#include "VCollator.h"
#include "VError.h"
#include "VIntlMgr.h"
#include "VJSONValue.h"
#include "VJSONValue.h"
#include "VMemory.h"
#include "VMemoryBuffer.h"
#include "VValueBag.h"
#include "Base64Coder.h"
#include "VStream.h"
// The string array is built with the typed arrays; splitting into one waits for it.
#include "VArrayString.h"
#include "VStringPrivate.h"

namespace plim {

using namespace vstring_detail;

// ---------------------------------------------------------------------------------------------
// Editing and search

VString& VString::_AppendUniCharsSlow(const UniChar* inUniChars, int32 inLength)
{
	if (inLength <= 0 || inUniChars == nullptr)
		return *this;
	// The sum is taken in 64 bits because two int32 lengths can overflow before the limit is
	// tested.
	if (int64(fLength) + inLength > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return *this;
	}
	// A source inside this string's own buffer could move with the reallocation.
	if (inUniChars >= fString && inUniChars <= fString + fMaxLength)
	{
		// The copy has a buffer of its own, so the nested call does not enter this branch again.
		VString copy;
		copy.FromUniString(inUniChars, inLength);
		return _AppendUniCharsSlow(copy.fString, copy.fLength);
	}
	const int32 newLength = fLength + inLength;
	// fString is read again after this call, since making room can replace the buffer. If it
	// fails, nothing is written and the length stays as it was.
	if (_PrepareWriteKeepContent(newLength))
	{
		CopyUnits(fString + fLength, inUniChars, inLength);
		_Complete(newLength);
	}
	return *this;
}

VString& VString::_AppendUniCharSlow(UniChar inUniChar)
{
	if (fLength == INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return *this;
	}
	if (_PrepareWriteKeepContent(fLength + 1))
	{
		fString[fLength] = inUniChar;
		_Complete(fLength + 1);
	}
	return *this;
}

VString& VString::AppendCString(const char* inCString)
{
	_FromASCIIOrUTF8(inCString, true);
	return *this;
}

// UTF-16 input is copied unit for unit in the machine's byte order; every other set goes through a
// converter that appends to this string.
VString& VString::AppendBlock(const void* inBuffer, size_t inNbBytes, CharSet inCharSet)
{
	if (inCharSet == VTC_UTF_16)
	{
		// An odd last byte is half a unit: it stands for one replacement character, as an
		// unfinished sequence does in every other set, instead of vanishing.
		const size_t units = inNbBytes / 2;
		// For 5 bytes, units is 2 and added is 3: two units are copied and the third becomes the
		// replacement character.
		const size_t added = units + (inNbBytes % 2);
		if (added == 0)
			return *this;
		// The byte count is a size_t, so it is capped just above INT32_MAX before the cast; the
		// sum then cannot overflow int64 and an oversized block still fails the test.
		if (int64(fLength) + int64(std::min<size_t>(added, size_t(INT32_MAX) + 1)) > INT32_MAX)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return *this;
		}
		const int32 newLength = fLength + int32(added);
		if (_PrepareWriteKeepContent(newLength))
		{
			if (units > 0)
				std::memcpy(fString + fLength, inBuffer, units * sizeof(UniChar));
			if (added > units)
				fString[newLength - 1] = kReplacementChar;
			_Complete(newLength);
		}
		return *this;
	}
	if (inNbBytes == 0)
		return *this;
	VToUnicodeConverter* converter = VTextConverters::Get()->RetainToUnicodeConverter(inCharSet);
	// The converter reports how many bytes it used, which is how an unfinished sequence at the end
	// of the block is noticed below.
	uint64 consumed = 0;
	const bool done = converter->ConvertString(inBuffer, inNbBytes, &consumed, *this);
	converter->Release();
	// The block is the whole text: an incomplete sequence at its end stands for one
	// replacement character instead of being dropped silently.
	if (done && consumed < inNbBytes)
		AppendUniChar(kReplacementChar);
	return *this;
}

// A position outside the text gives 0, which a caller cannot tell from a 0 unit stored in the
// text.
UniChar VString::GetUniChar(int32 inPosition) const
{
	if (inPosition < 1 || inPosition > fLength)
		return 0;
	return fString[inPosition - 1];
}

void VString::SetUniChar(int32 inPosition, UniChar inUniChar)
{
	if (IsNull() || inPosition < 1 || inPosition > fLength)
		return;
	// The length does not change, but the call is still needed: the buffer may be shared, and
	// writing to it directly would change the other strings too.
	if (_PrepareWriteKeepContent(fLength))
	{
		fString[inPosition - 1] = inUniChar;
		_Complete(fLength);
	}
}

int32 VString::FindUniChar(UniChar inUniChar, int32 inStart, bool inBackwards) const
{
	if (fLength == 0)
		return 0;
	// The start is clamped, not rejected: a start of 0 searches from the first unit, and one past
	// the end searches from the last unit in either direction.
	const int32 start = std::clamp(inStart, int32(1), fLength);
	if (inBackwards)
	{
		for (int32 i = start; i >= 1; --i)
			if (fString[i - 1] == inUniChar)
				return i;
		return 0;
	}
	// The search begins at index start - 1 and covers the units left from there; the pointer found
	// is turned back into a 1-based position.
	const UniChar* found = std::char_traits<UniChar>::find(fString + start - 1, size_t(fLength - start + 1), inUniChar);
	return found == nullptr ? 0 : int32(found - fString) + 1;
}

// Only shortens: a length at or above the current one does nothing, and a negative one counts as
// 0.
void VString::Truncate(int32 inLength)
{
	const int32 newLength = std::max<int32>(inLength, 0);
	if (newLength >= fLength)
		return;
	const int32 oldLength = fLength;
	if (IsInline())
	{
		fLength = newLength;
	}
	else if (!_IsShared())
	{
		// The new length is set before the reallocation and put back if that fails, so a failed
		// call leaves the text whole. Cutting to 800 units allows 800 + 100 + 32 = 932, so only a
		// buffer larger than 932 units is reallocated.
		fLength = newLength;
		// Keep the buffer unless it would waste more than an eighth of the text plus 32 units.
		if (int64(newLength) + newLength / 8 + 32 < fMaxLength && !_ReallocBuffer(newLength, true))
		{
			fLength = oldLength;
			return;
		}
	}
	else
	{
		// Other strings still use this buffer with its full text, so the shortened text needs a
		// buffer of its own whatever its size.
		fLength = newLength;
		if (!_ReallocBuffer(newLength, true))
		{
			fLength = oldLength;
			return;
		}
	}
	_Complete(fLength);
}

bool VString::EqualToStringRaw(const VString& inString) const
{
	return fLength == inString.fLength &&
		   (fLength == 0 || std::memcmp(fString, inString.fString, size_t(fLength) * sizeof(UniChar)) == 0);
}

// Orders by the bytes as they lie in memory, without any language rules. When one text is a prefix
// of the other, the shorter one is the smaller.
CompareResult VString::CompareToStringRaw(const VString& inString) const
{
	const int32 common = std::min(fLength, inString.fLength);
	const int result = common == 0 ? 0 : std::memcmp(fString, inString.fString, size_t(common) * sizeof(UniChar));
	if (result != 0)
		return result < 0 ? CompareResult_Smaller : CompareResult_Bigger;
	if (fLength == inString.fLength)
		return CompareResult_Equal;
	return fLength < inString.fLength ? CompareResult_Smaller : CompareResult_Bigger;
}

VString operator+(const VString& inA, const VString& inB)
{
	VString result(inA);
	result.AppendString(inB);
	return result;
}


// ---------------------------------------------------------------------------------------------
// Editing and search


bool VString::_IsInOwnBuffer(const UniChar* inUnits) const
{
	// The addresses are compared as integers because ordering pointers into unrelated buffers has
	// no defined result. The end address counts as inside; a needless match costs only a copy.
	const uintptr_t address = reinterpret_cast<uintptr_t>(inUnits);
	const uintptr_t first = reinterpret_cast<uintptr_t>(fString);
	return address >= first && address <= first + uintptr_t(fMaxLength) * sizeof(UniChar);
}

VString& VString::AppendValue(const VValueSingle& inValue)
{
	VStr<255> text;
	inValue.GetString(text);
	return AppendString(text);
}

// Puts the unit in front of the one at inPosition, and appends when the position is past the end.
// A 0 unit or a position below 1 is ignored.
void VString::Insert(UniChar inUniChar, int32 inPosition)
{
	if (inUniChar == 0 || inPosition <= 0)
		return;
	if (inPosition > fLength)
	{
		AppendUniChar(inUniChar);
		return;
	}
	if (fLength == INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	if (!_PrepareWriteKeepContent(fLength + 1))
		return;
	// Source and destination overlap by all but one unit, so CopyUnits must cope with overlap.
	// Inserting at 2 in "abcd" moves "bcd" from index 1 to index 2 and frees index 1.
	CopyUnits(fString + inPosition, fString + inPosition - 1, fLength - inPosition + 1);
	fString[inPosition - 1] = inUniChar;
	_Complete(fLength + 1);
}

void VString::Insert(const VString& inString, int32 inPosition)
{
	if (inPosition <= 0 || inString.fLength == 0)
		return;
	if (inPosition > fLength)
	{
		AppendString(inString);
		return;
	}
	// A text read from this string's own buffer would move with the edit.
	if (_IsInOwnBuffer(inString.fString))
	{
		VString copy;
		copy.FromUniString(inString.fString, inString.fLength);
		Insert(copy, inPosition);
		return;
	}
	const int32 count = inString.fLength;
	if (int64(fLength) + count > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	if (!_PrepareWriteKeepContent(fLength + count))
		return;
	// The tail has to move before the new text is written, or it would be overwritten. Inserting
	// "cd" at 3 in "abef" moves "ef" from index 2 to index 4, then writes "cd" at index 2.
	CopyUnits(fString + inPosition - 1 + count, fString + inPosition - 1, fLength - inPosition + 1);
	CopyUnits(fString + inPosition - 1, inString.fString, count);
	_Complete(fLength + count);
}

void VString::Remove(int32 inPosition, int32 inCount)
{
	if (inPosition <= 0 || inCount < 0 || inPosition > fLength || inCount == 0)
		return;
	// A range that reaches the last unit or goes past it is a plain cut. The 64-bit sum lets
	// callers pass INT32_MAX as the count to mean everything from inPosition on.
	if (int64(inPosition) + inCount - 1 >= fLength)
	{
		Truncate(inPosition - 1);
		return;
	}
	if (!_PrepareWriteKeepContent(fLength))
		return;
	// Closes the gap with the units behind the range: removing 3 units at 2 from "abcdef" moves
	// "ef" from index 4 to index 1 and leaves 3 units.
	CopyUnits(fString + inPosition - 1, fString + inPosition - 1 + inCount, fLength - (inPosition - 1 + inCount));
	_Complete(fLength - inCount);
}

// Swaps inCount units from inPosition for inString, which may be shorter, longer or empty. An
// empty range does nothing, so this cannot stand in for Insert.
void VString::Replace(const VString& inString, int32 inPosition, int32 inCount)
{
	if (inCount <= 0 || inPosition < 1 || inPosition > fLength)
		return;
	if (_IsInOwnBuffer(inString.fString))
	{
		VString copy;
		copy.FromUniString(inString.fString, inString.fLength);
		Replace(copy, inPosition, inCount);
		return;
	}
	const int32 count = inString.fLength;
	if (int64(inPosition) + inCount - 1 > fLength)
	{
		// The range reaches past the end: cut there, then append.
		if (int64(inPosition) - 1 + count > INT32_MAX)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return;
		}
		if (!_PrepareWriteKeepContent(inPosition - 1 + count))
			return;
		CopyUnits(fString + inPosition - 1, inString.fString, count);
		_Complete(inPosition - 1 + count);
		return;
	}
	const int64 newLength = int64(fLength) - inCount + count;
	if (newLength > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return;
	}
	// Room for the longer of the two lengths is requested because the tail is still read at its
	// old place when the result is shorter.
	if (!_PrepareWriteKeepContent(std::max(fLength, int32(newLength))))
		return;
	// The tail moves first, since a longer replacement would overwrite its start. Replacing 2
	// units at 2 in "abcdef" with "XYZ" moves "def" from index 3 to index 4, then writes "XYZ" at
	// index 1, giving "aXYZdef".
	if (count != inCount)
		CopyUnits(fString + inPosition - 1 + count, fString + inPosition - 1 + inCount,
				  fLength - (inPosition - 1 + inCount));
	CopyUnits(fString + inPosition - 1, inString.fString, count);
	_Complete(int32(newLength));
}

// Keeps only the given range of this string and drops the rest; GetSubString is the variant that
// leaves the string alone.
void VString::SubString(int32 inPosition, int32 inCount)
{
	// Callers pass 1 <= position <= length + 1 and a count >= 0; anything else is clamped.
	const int32 position = std::clamp(inPosition, int32(1), int32(std::min<int64>(int64(fLength) + 1, INT32_MAX)));
	// With 5 units, position 4 and count 10 this gives 2. At position length + 1 the upper bound
	// is 0, so the result is empty.
	const int32 count = std::clamp(inCount, int32(0), fLength - position + 1);
	if (position == 1 && count == fLength)
		return;
	if (!_PrepareWriteKeepContent(fLength))
		return;
	CopyUnits(fString, fString + position - 1, count);
	_Complete(count);
}

// inCount limits the replacements made, not the units scanned. A text without inOld is neither
// reallocated nor completed.
void VString::Exchange(UniChar inOld, UniChar inNew, int32 inPosition, int32 inCount)
{
	if (IsNull() || fLength == 0 || inPosition < 1 || inPosition > fLength || inCount < 1)
		return;
	int32 made = 0;
	for (int32 i = inPosition - 1; i < fLength && made < inCount; ++i)
	{
		if (fString[i] != inOld)
			continue;
		// The buffer is made the string's own at the first occurrence only.
		if (made == 0 && !_PrepareWriteKeepContent(fLength))
			return;
		fString[i] = inNew;
		++made;
	}
	if (made > 0)
		_Complete(fLength);
}

// Replaces exact matches, at most inCount of them, and returns how many were replaced. The search
// goes on behind each match in the old text, so a replacement that contains the pattern is not
// searched again.
int32 VString::ExchangeRawString(const VString& inPattern, const VString& inReplacement, int32 inPosition,
								 int32 inCount)
{
	if (inCount < 1 || inPattern.fLength == 0 || inPosition < 1 || int64(inPosition) > int64(fLength) + 1)
		return 0;
	if (_IsInOwnBuffer(inPattern.fString) || _IsInOwnBuffer(inReplacement.fString))
	{
		// Both texts are copied even if only one lies in the buffer; the nested call then works on
		// stable sources while this buffer is rewritten.
		VString pattern;
		VString replacement;
		pattern.FromUniString(inPattern.fString, inPattern.fLength);
		replacement.FromUniString(inReplacement.fString, inReplacement.fLength);
		return ExchangeRawString(pattern, replacement, inPosition, inCount);
	}
	const int32 patternLength = inPattern.fLength;
	const int32 replacementLength = inReplacement.fLength;
	// The searcher is built once and used for every search below, so its setup is not repeated per
	// match.
	const RawSearcher searcher(inPattern.fString, patternLength);
	int32 found = searcher.Find(fString + inPosition - 1, fLength - inPosition + 1);
	if (found == 0)
		return 0;
	// Matches are kept as indices, not pointers, so they stay valid when preparing the write moves
	// the buffer.
	int32 match = inPosition - 1 + found - 1;	// 0-based start of the first match
	int32 made = 0;

	if (replacementLength <= patternLength)
	{
		if (!_PrepareWriteKeepContent(fLength))
			return 0;
		// Same length: overwritten in place. Shorter: compacted as the scan goes; the write
		// position never passes the read position, so the text still to search is intact.
		int32 read = 0;
		int32 write = 0;
		// Replacing "XX" by "Y" in "aXXbXXc": the match at 1 writes "Y" there, giving write 2 and
		// read 3. The match at 4 moves "b" to 2 and writes "Y" at 3, giving write 4 and read 6.
		// The rest, "c", goes to 4 and the length is 5.
		while (true)
		{
			if (write != read)
				CopyUnits(fString + write, fString + read, match - read);
			write += match - read;
			CopyUnits(fString + write, inReplacement.fString, replacementLength);
			write += replacementLength;
			read = match + patternLength;
			++made;
			if (made >= inCount)
				break;
			found = searcher.Find(fString + read, fLength - read);
			if (found == 0)
				break;
			match = read + found - 1;
		}
		if (write != read)
			CopyUnits(fString + write, fString + read, fLength - read);
		_Complete(write + (fLength - read));
		return made;
	}

	// Longer: the matches are collected first, the buffer grows once, and the pieces move from
	// the end backwards.
	std::vector<int32> matches;
	// Only the match list can throw here. The text has not been touched yet, so an allocation
	// failure is reported with the string unchanged.
	try
	{
		matches.reserve(1024);
		while (true)
		{
			matches.push_back(match);
			if (int32(matches.size()) >= inCount)
				break;
			const int32 read = match + patternLength;
			found = searcher.Find(fString + read, fLength - read);
			if (found == 0)
				break;
			match = read + found - 1;
		}
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return 0;
	}
	made = int32(matches.size());
	// Each match adds the difference in length; the product is formed in 64 bits because many
	// matches can exceed int32.
	const int64 newLength = int64(fLength) + int64(made) * (replacementLength - patternLength);
	if (newLength > INT32_MAX)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return 0;
	}
	if (!_PrepareWriteKeepContent(int32(newLength)))
		return 0;
	int32 end = fLength;		 // end of the source piece still to move
	int32 write = int32(newLength);	 // end of the room it moves to
	// Replacing "X" by "YY" in "aXbX" has matches 1 and 3 and a new length of 6. The last match
	// writes "YY" at 4, then "b" moves from 2 to 3 and "YY" goes to 1. Units before the first
	// match stay in place. Working from the front would overwrite pieces not yet moved.
	for (int32 k = made - 1; k >= 0; --k)
	{
		const int32 tail = matches[size_t(k)] + patternLength;
		write -= end - tail;
		CopyUnits(fString + write, fString + tail, end - tail);
		write -= replacementLength;
		CopyUnits(fString + write, inReplacement.fString, replacementLength);
		end = matches[size_t(k)];
	}
	_Complete(int32(newLength));
	return made;
}

// Replaces matches as the collator sees them, so a match may differ in length from the pattern.
// This text is only read until the final Swap, so the pattern or replacement may be this string
// itself.
void VString::Exchange(const VString& inPattern, const VString& inReplacement, int32 inPosition, int32 inCount,
					   bool inDiacritical, VCollator* inCollator)
{
	if (inCount <= 0 || inPosition < 1 || int64(inPosition) > int64(fLength) + 1)
		return;
	VCollator* collator = inCollator != nullptr ? inCollator : CurrentCollator();
	// There is no raw fallback here, unlike in Find: without a collator the text stays as it is.
	if (collator == nullptr)
		return;
	int32 matched = 0;
	int32 found = collator->FindString(fString + inPosition - 1, fLength - inPosition + 1, inPattern.fString,
									   inPattern.fLength, inDiacritical, &matched);
	// A match of no length would never move the read position on, so it ends the work, here and in
	// the loop.
	if (found == 0 || matched <= 0)
		return;

	// The result is built in a new string with room for the current length, then swapped in.
	VString result;
	if (!result._PrepareWriteReplace(fLength))
		return;
	// Counts the length the result should reach. Comparing it with the real length at the end is
	// how a failed append is detected.
	int64 expected = 0;
	int32 copied = 0;  // units of this text already carried over
	int32 read = inPosition - 1;
	int32 made = 0;
	while (true)
	{
		const int32 start = read + found - 1;
		// Keeps the match inside the text, so the read position cannot run past the end.
		matched = std::min(matched, fLength - start);
		result.AppendUniChars(fString + copied, start - copied);
		result.AppendString(inReplacement);
		expected += int64(start - copied) + inReplacement.fLength;
		copied = read = start + matched;
		if (++made >= inCount || read >= fLength)
			break;
		found = collator->FindString(fString + read, fLength - read, inPattern.fString, inPattern.fLength,
									 inDiacritical, &matched);
		if (found == 0 || matched <= 0)
			break;
	}
	result.AppendUniChars(fString + copied, fLength - copied);
	expected += fLength - copied;
	// An append that failed for memory leaves this text as it was.
	if (result.fLength != expected)
		return;
	Swap(result);
	_MarkWritten();
}

void VString::GetSubString(int32 inPosition, int32 inCount, VString& outString) const
{
	// Position length + 1 is valid only together with a count of 0, where it names the empty range
	// behind the last unit.
	if (inCount == 0 && inPosition >= 1 && int64(inPosition) <= int64(fLength) + 1)
	{
		outString.FromUniString(fString, 0);
		return;
	}
	if (inPosition < 1 || inCount < 0 || inPosition > fLength)
	{
		outString.Clear();
		return;
	}
	// The count is cut to what is left: with 5 units, position 4 and count 10 give 2 units.
	const int32 count = int32(std::min<int64>(inCount, int64(fLength) - inPosition + 1));
	outString.FromUniString(fString + inPosition - 1, count);
}

// Returns the units in front of inPosition, without the unit there: Before(3) of "abcde" is "ab".
// A position past the end gives the whole text, and one of 1 or less gives an empty string.
VString VString::Before(int32 inPosition) const
{
	VString result;
	if (inPosition > fLength)
		result.FromString(*this);
	else if (inPosition > 1)
		result.FromUniString(fString, inPosition - 1);
	// The result is never null, even when this string is: a null result is turned into an empty
	// one.
	if (result.IsNull())
		result.SetNull(false);
	return result;
}

// The counterpart of Before, also without the unit at inPosition: After(3) of "abcde" is "de". A
// position below 1 gives the whole text.
VString VString::After(int32 inPosition) const
{
	VString result;
	if (inPosition < 1)
		result.FromString(*this);
	else if (inPosition < fLength)
		result.FromUniString(fString + inPosition, fLength - inPosition);
	if (result.IsNull())
		result.SetNull(false);
	return result;
}

int32 VString::FindRawString(const UniChar* inText, int32 inTextLength, const UniChar* inPattern,
							 int32 inPatternLength)
{
	// Negative lengths count as 0, so the searcher never gets one.
	const RawSearcher searcher(inPattern, std::max<int32>(inPatternLength, 0));
	return searcher.Find(inText, std::max<int32>(inTextLength, 0));
}

int32 VString::Find(const VString& inPattern, int32 inStart, bool inDiacritical, int32* outLengthFound) const
{
	// Cleared first, so that every return without a match leaves 0 there.
	if (outLengthFound != nullptr)
		*outLengthFound = 0;
	if (inStart < 1 || int64(inStart) > int64(fLength) + 1)
		return 0;
	int32 matched = 0;
	int32 found = 0;
	if (VCollator* collator = CurrentCollator())
	{
		found = collator->FindString(fString + inStart - 1, fLength - inStart + 1, inPattern.fString,
									 inPattern.fLength, inDiacritical, &matched);
	}
	else
	{
		// Without a collator the match is exact, inDiacritical has no effect, and the matched
		// length is that of the pattern.
		found = FindRawString(fString + inStart - 1, fLength - inStart + 1, inPattern.fString, inPattern.fLength);
		matched = found != 0 ? inPattern.fLength : 0;
	}
	if (found == 0)
		return 0;
	if (outLengthFound != nullptr)
		*outLengthFound = matched;
	// The search result is relative to inStart: a start of 4 and a find at 2 give position 5.
	return inStart + found - 1;
}

bool VString::BeginsWith(const VString& inPattern, bool inDiacritical) const
{
	VCollator* collator = CurrentCollator();
	// Without a collator the test is exact and inDiacritical has no effect; EndsWith does the
	// same.
	if (collator == nullptr)
		return BeginsWithRawString(inPattern);
	// A matching prefix is at most a little longer than the pattern (decomposed marks).
	const int32 length = int32(std::min<int64>(fLength, int64(inPattern.fLength) + 16));
	return collator->BeginsWithString(fString, length, inPattern.fString, inPattern.fLength, inDiacritical, nullptr);
}

bool VString::EndsWith(const VString& inPattern, bool inDiacritical) const
{
	VCollator* collator = CurrentCollator();
	if (collator == nullptr)
		return EndsWithRawString(inPattern);
	return collator->EndsWithString(fString, fLength, inPattern.fString, inPattern.fLength, inDiacritical, nullptr);
}

bool VString::BeginsWithRawString(const VString& inPattern) const
{
	// This check must come before memcmp, which would otherwise read past the end of the shorter
	// text. An empty pattern matches every text.
	if (inPattern.fLength > fLength)
		return false;
	return inPattern.fLength == 0 ||
		   std::memcmp(fString, inPattern.fString, size_t(inPattern.fLength) * sizeof(UniChar)) == 0;
}

bool VString::EndsWithRawString(const VString& inPattern) const
{
	if (inPattern.fLength > fLength)
		return false;
	return inPattern.fLength == 0 || std::memcmp(fString + fLength - inPattern.fLength, inPattern.fString,
												 size_t(inPattern.fLength) * sizeof(UniChar)) == 0;
}

bool VString::EqualToString(const VString& inString, bool inDiacritical) const
{
	return CollateEqual(CurrentIntlMgr(), fString, fLength, inString.fString, inString.fLength, inDiacritical, false);
}

CompareResult VString::CompareToString(const VString& inString, bool inDiacritical) const
{
	return CollateTexts(CurrentIntlMgr(), fString, fLength, inString.fString, inString.fLength, inDiacritical, false);
}

bool VString::EqualToString_Like(const VString& inPattern, bool inDiacritical) const
{
	// The last argument, true here and false in EqualToString, is all that separates the two; the
	// comparing pair below differs in the same way.
	return CollateEqual(CurrentIntlMgr(), fString, fLength, inPattern.fString, inPattern.fLength, inDiacritical, true);
}

CompareResult VString::CompareToString_Like(const VString& inPattern, bool inDiacritical) const
{
	return CollateTexts(CurrentIntlMgr(), fString, fLength, inPattern.fString, inPattern.fLength, inDiacritical, true);
}

bool VString::EqualToUSASCIICString(const char* inCString) const
{
	// A null pointer equals an empty text.
	if (inCString == nullptr)
		return fLength == 0;
	int32 i = 0;
	for (; inCString[i] != 0; ++i)
	{
		// The string's terminator differs from any byte, so the scan never passes it.
		if (fString[i] != UniChar(uint8(inCString[i])))
			return false;
	}
	// A 0 unit inside the text is not the end of it.
	return i == fLength;
}

// Returns the share of this text's units found in the same order in inString, from 0 to 1. It is
// not symmetric: "abcd" against "abd" gives 3 / 4, the other way round 3 / 3. The time grows with
// the product of both lengths.
Real VString::SimilarToString(const VString& inString) const
{
	if (fLength == 0 || inString.fLength == 0)
		return 0.0;
	// The longest common subsequence, keeping one row of the table per unit of this text.
	try
	{
		std::vector<int32> previous(size_t(inString.fLength) + 1, 0);
		std::vector<int32> current(size_t(inString.fLength) + 1, 0);
		for (int32 i = 0; i < fLength; ++i)
		{
			// Index 0 of both rows stays 0 and stands for the empty prefix. A match extends the
			// diagonal value; otherwise the better of the values above and to the left is kept.
			for (int32 j = 0; j < inString.fLength; ++j)
			{
				current[size_t(j) + 1] = fString[i] == inString.fString[j]
											 ? previous[size_t(j)] + 1
											 : std::max(previous[size_t(j) + 1], current[size_t(j)]);
			}
			// After the swap, previous holds the row just finished, so the final result is read
			// from it.
			previous.swap(current);
		}
		const float common = float(previous[size_t(inString.fLength)]);
		return Real(common) / Real(fLength);
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return 0.0;
	}
}

// Splits at each separator. The return value tells whether a separator was found, not whether
// there are pieces. "a,,b," gives "a", "", "b", "" with inAllowEmpty and "a", "b" without it.
bool VString::GetSubStrings(UniChar inSeparator, std::vector<VString>& outStrings, bool inAllowEmpty,
							bool inTrimSpaces) const
{
	outStrings.clear();
	if (fLength == 0 || IsNull())
	{
		if (inAllowEmpty)
			outStrings.push_back(*this);
		return false;
	}
	bool found = false;
	int32 begin = 0;
	while (true)
	{
		int32 end = begin;
		while (end < fLength && fString[end] != inSeparator)
			++end;
		VString piece;
		TakePiece(fString, begin, end, inTrimSpaces, piece);
		// Tested after the trimming option has been applied, so a piece left empty by it is
		// dropped as well.
		if (inAllowEmpty || !piece.IsEmpty())
			outStrings.push_back(std::move(piece));
		if (end >= fLength)
			break;
		found = true;
		begin = end + 1;
		if (begin == fLength)
		{
			// A separator as the last unit ends with an empty piece.
			if (inAllowEmpty)
				outStrings.emplace_back();
			break;
		}
	}
	return found;
}

bool VString::GetSubStrings(UniChar inSeparator, VArrayString& outStrings, bool inAllowEmpty,
							bool inTrimSpaces) const
{
	std::vector<VString> pieces;
	const bool found = GetSubStrings(inSeparator, pieces, inAllowEmpty, inTrimSpaces);
	outStrings.Clear();
	for (const VString& piece : pieces)
		outStrings.AppendString(piece);
	return found;
}

// Splits at matches found by the collator. An empty text gives no piece even with inAllowEmpty,
// unlike the version with a single unit as separator.
bool VString::GetSubStrings(const VString& inSeparator, std::vector<VString>& outStrings, bool inAllowEmpty,
							bool inTrimSpaces, bool inDiacritical) const
{
	outStrings.clear();
	if (fLength == 0 || IsNull())
		return false;
	VCollator* collator = CurrentCollator();
	int32 matched = 0;
	int32 found = 0;
	if (inSeparator.fLength > 0 && !inSeparator.IsNull() && collator != nullptr)
		found = collator->FindString(fString, fLength, inSeparator.fString, inSeparator.fLength, inDiacritical,
									 &matched);
	if (found == 0)
	{
		// With no match, an empty separator or no collator, the whole text is the only piece and
		// is not trimmed.
		outStrings.push_back(*this);
		return false;
	}
	int32 begin = 0;
	while (true)
	{
		// A find of 0 marks the last piece, which runs to the end. For "a--b" and "--" the first
		// find is 2, so the piece ends at index 1, the next begins at 3, and the second find of 0
		// gives "b".
		const int32 end = found != 0 ? begin + found - 1 : fLength;
		VString piece;
		TakePiece(fString, begin, end, inTrimSpaces, piece);
		if (inAllowEmpty || !piece.IsEmpty())
			outStrings.push_back(std::move(piece));
		if (found == 0)
			break;
		// The next piece starts behind the text the collator matched, which may be longer or
		// shorter than the separator itself.
		begin = end + (matched > 0 ? std::min(matched, fLength - end) : inSeparator.fLength);
		if (begin >= fLength)
		{
			if (inAllowEmpty)
				outStrings.emplace_back();
			break;
		}
		found = collator->FindString(fString + begin, fLength - begin, inSeparator.fString, inSeparator.fLength,
									 inDiacritical, &matched);
	}
	return true;
}

// Replaces the content of this string with the pieces, a separator between each two. An empty list
// clears it and counts as success.
bool VString::Join(const std::vector<VString>& inStrings, const VString& inSeparator)
{
	if (inStrings.empty())
	{
		Clear();
		return true;
	}
	// A piece or separator that is this string itself: joined elsewhere, then swapped in.
	bool aliased = &inSeparator == this;
	for (const VString& piece : inStrings)
		aliased = aliased || &piece == this;
	// Writing starts at the front of this buffer, so a source that is this string would be
	// overwritten before it is read. If the inner join fails, this string keeps its text.
	if (aliased)
	{
		VString joined;
		if (!joined.Join(inStrings, inSeparator))
			return false;
		Swap(joined);
		_MarkWritten();
		return true;
	}
	// There is one separator fewer than pieces, and the list is known not to be empty here. Three
	// pieces of 1 unit with a separator of 2 give 4 + 3 = 7.
	int64 total = int64(inSeparator.fLength) * int64(inStrings.size() - 1);
	for (const VString& piece : inStrings)
		total += piece.fLength;
	if (total > 0x7FFFFFFE)
	{
		_ThrowError(VE_STRING_ALLOC_FAILED);
		return false;
	}
	if (!_PrepareWriteKeepContent(int32(total)))
		return false;
	int32 write = 0;
	for (size_t i = 0; i < inStrings.size(); ++i)
	{
		if (i > 0)
		{
			CopyUnits(fString + write, inSeparator.fString, inSeparator.fLength);
			write += inSeparator.fLength;
		}
		CopyUnits(fString + write, inStrings[i].fString, inStrings[i].fLength);
		write += inStrings[i].fLength;
	}
	_Complete(write);
	return true;
}

bool VString::Join(const std::vector<VString>& inStrings, UniChar inSeparator)
{
	// The unit is wrapped as a string, so the length limit and the aliasing rule of the other Join
	// apply here too.
	VStr<4> separator;
	separator.FromUniString(&inSeparator, 1);
	return Join(inStrings, separator);
}

// Strips only kUnitSpace at both ends, whatever the current language; RemoveWhiteSpaces has the
// wider choice.
void VString::TrimeSpaces()
{
	if (fLength == 0)
		return;
	int32 leading = 0;
	while (leading < fLength && fString[leading] == kUnitSpace)
		++leading;
	if (leading == fLength)
	{
		Clear();
		return;
	}
	int32 trailing = 0;
	// Needs no bounds check: the text holds at least one other unit, or the branch above would
	// have returned.
	while (fString[fLength - 1 - trailing] == kUnitSpace)
		++trailing;
	// Both ends go in a single move: two leading spaces and one trailing in 5 units give
	// SubString(3, 2).
	if (leading > 0 || trailing > 0)
		SubString(leading + 1, fLength - leading - trailing);
}

void VString::RemoveWhiteSpaces(bool inLeading, bool inTrailing, int32* outLeadingRemoved,
								int32* outTrailingRemoved, VIntlMgr* inIntlMgr, bool inClassFlag)
{
	// inClassFlag matters only when a manager is passed; without one, the built-in test for space
	// and tab decides.
	auto isWhite = [&](UniChar inUnit) {
		return inIntlMgr != nullptr ? inIntlMgr->IsSpace(inUnit, inClassFlag) : IsSpaceOrTab(inUnit);
	};
	int32 leading = 0;
	int32 trailing = 0;
	if (inLeading)
	{
		while (leading < fLength && isWhite(fString[leading]))
			++leading;
		if (leading > 0)
			Remove(1, leading);
	}
	// Runs after the leading units are gone and fLength is updated. A text of white space alone is
	// therefore counted wholly as leading when both ends are requested, with 0 trailing.
	if (inTrailing)
	{
		while (trailing < fLength && isWhite(fString[fLength - 1 - trailing]))
			++trailing;
		if (trailing > 0)
			Truncate(fLength - trailing);
	}
	if (outLeadingRemoved != nullptr)
		*outLeadingRemoved = leading;
	if (outTrailingRemoved != nullptr)
		*outTrailingRemoved = trailing;
}

// Without a current manager the text is left as it is, here and in the three methods that follow.
void VString::ToUpperCase(bool inStripDiacritics)
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->ToUpperLowerCase(*this, inStripDiacritics, true);
}

void VString::ToLowerCase(bool inStripDiacritics)
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->ToUpperLowerCase(*this, inStripDiacritics, false);
}

void VString::Decompose()
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->NormalizeString(*this, eNormalizationMode_Decompose);
}

void VString::Compose()
{
	if (VIntlMgr* manager = VIntlMgr::GetCurrentIntlManager())
		manager->NormalizeString(*this, eNormalizationMode_Compose);
}

// The first line end found decides for the whole text, even if later ones differ; inDefault is
// returned when there is none.
ECarriageReturnMode VString::GetCarriageReturnMode(ECarriageReturnMode inDefault) const
{
	for (int32 i = 0; i < fLength; ++i)
	{
		if (fString[i] == kUnitLF)
			return eCRM_LF;
		if (fString[i] == kUnitCR)
			return (i + 1 < fLength && fString[i + 1] == kUnitLF) ? eCRM_CRLF : eCRM_CR;
	}
	return inDefault;
}

void VString::ConvertCarriageReturns(ECarriageReturnMode inMode)
{
	if (inMode != eCRM_CRLF && inMode != eCRM_CR && inMode != eCRM_LF)
		return;
	if (fLength == 0 || !_PrepareWriteKeepContent(fLength))
		return;
	// The line ends are rewritten up to the first 0 unit; what follows it stays as it is.
	int32 scanEnd = 0;
	while (scanEnd < fLength && fString[scanEnd] != 0)
		++scanEnd;

	// Only this mode can lengthen the text: a lone CR or LF grows by one unit, while a CR LF pair
	// keeps its size. "a", CR, "b", LF, "c", CR, LF has two lone ends, so 7 units become 9.
	if (inMode == eCRM_CRLF)
	{
		int32 lone = 0;
		for (int32 i = 0; i < scanEnd; ++i)
		{
			if (fString[i] == kUnitCR && (i + 1 >= scanEnd || fString[i + 1] != kUnitLF))
				++lone;
			else if (fString[i] == kUnitLF && (i == 0 || fString[i - 1] != kUnitCR))
				++lone;
		}
		if (lone == 0)
			return;
		if (int64(fLength) + lone > INT32_MAX)
		{
			_ThrowError(VE_STRING_ALLOC_FAILED);
			return;
		}
		const int32 newLength = fLength + lone;
		if (!_PrepareWriteKeepContent(newLength))
			return;
		// From the end backwards: the write position stays ahead of every unit still to read.
		CopyUnits(fString + scanEnd + lone, fString + scanEnd, fLength - scanEnd);
		// The gap between write and the units still to read equals the lone line ends left, so it
		// closes exactly when the last of them has been expanded.
		int32 write = scanEnd + lone;
		for (int32 read = scanEnd - 1; read >= 0; --read)
		{
			const UniChar unit = fString[read];
			if (unit == kUnitLF || unit == kUnitCR)
			{
				// Steps over the CR of an existing pair, so the pair is written once and not as
				// two line ends.
				if (unit == kUnitLF && read > 0 && fString[read - 1] == kUnitCR)
					--read;
				fString[--write] = kUnitLF;
				fString[--write] = kUnitCR;
			}
			else
			{
				fString[--write] = unit;
			}
		}
		_Complete(newLength);
		return;
	}

	// CR or LF: every line end becomes one unit, so the text is compacted forwards.
	const UniChar end = inMode == eCRM_CR ? kUnitCR : kUnitLF;
	int32 write = 0;
	// A pair takes two units in and gives one out, so write never passes read and the rewrite can
	// be done in place.
	for (int32 read = 0; read < scanEnd; ++read)
	{
		const UniChar unit = fString[read];
		if (unit == kUnitCR || unit == kUnitLF)
		{
			if (unit == kUnitCR && read + 1 < scanEnd && fString[read + 1] == kUnitLF)
				++read;
			fString[write++] = end;
		}
		else
		{
			fString[write++] = unit;
		}
	}
	// Moves the part behind the first 0 unit, including that unit, up against the shortened text;
	// when the scan reached the end there is nothing to move.
	CopyUnits(fString + write, fString + scanEnd, fLength - scanEnd);
	_Complete(write + (fLength - scanEnd));
}

}  // namespace plim
