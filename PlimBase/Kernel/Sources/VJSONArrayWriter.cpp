/*
 * Builds JSON text by appending to one string, and reads the string tokens of a JSON array back
 * into plain arrays. The array writer keeps an open text such as `[1,2,` with a comma after each
 * element; Close trades the last comma for a bracket, and adding to a closed text undoes that
 * first. The object writer instead puts a comma before each member after the first. The reader
 * parses once, keeps the elements as strings and converts them when a ToArray method asks.
 */
#include "VJSONArrayWriter.h"

#include "VJSONImporter.h"
#include "VLong.h"
#include "VValueSingle.h"

namespace plim {

// ---------------------------------------------------------------------------------------------
// VJSONArrayWriter

VJSONArrayWriter::VJSONArrayWriter() : fText("[]"), fClosed(true) {}

void VJSONArrayWriter::_Reset()
{
	fText.FromCString("[]");
	// An empty writer counts as closed, so its text can be given out as it stands.
	fClosed = true;
}

void VJSONArrayWriter::_Reopen()
{
	if (!fClosed)
		return;
	// `[]` becomes `[`, which needs no comma; `[1,2]` becomes `[1,2` and then `[1,2,`.
	if (fText.GetLength() > 0)
		fText.Truncate(fText.GetLength() - 1);
	// A closed array that held elements lost its separator with its bracket: it comes back, so
	// the next element does not run into the last one.
	if (fText.GetLength() > 1)
		fText.AppendUniChar(u',');
	else if (fText.IsEmpty())
		fText.AppendUniChar(u'[');
	fClosed = false;
}

void VJSONArrayWriter::_AppendElement(const VString& inText)
{
	_Reopen();
	fText.AppendString(inText);
	fText.AppendUniChar(u',');
}

void VJSONArrayWriter::Add(const VValueSingle& inValue, unsigned int inOptions)
{
	VString text;
	// A value that yields no JSON text is left out, and a closed text stays closed because nothing
	// has been reopened yet.
	if (inValue.GetJSONString(text, inOptions) != VE_OK)
		return;
	_AppendElement(text);
}

void VJSONArrayWriter::AddString(const char* inText, unsigned int inOptions)
{
	if (inText == nullptr)
		return;
	Add(VString(inText), inOptions);
}

void VJSONArrayWriter::AddString(const VString& inText, unsigned int inOptions)
{
	VString text;
	inText.GetJSONString(text, inOptions);
	_AppendElement(text);
}

void VJSONArrayWriter::AddBool(bool inValue) { _AppendElement(VString(inValue ? "true" : "false")); }

void VJSONArrayWriter::AddLong(int inValue)
{
	VString text;
	text.AppendLong(inValue);
	_AppendElement(text);
}

void VJSONArrayWriter::AddReal(double inValue)
{
	VString text;
	VReal::RealToXMLString(inValue, text);
	_AppendElement(text);
}

void VJSONArrayWriter::AddLongs(const int* inValues, int inCount)
{
	// A null pointer or a count of zero or less adds nothing.
	for (int i = 0; inValues != nullptr && i < inCount; ++i)
		AddLong(inValues[i]);
}

void VJSONArrayWriter::AddWords(const short* inValues, int inCount)
{
	for (int i = 0; inValues != nullptr && i < inCount; ++i)
		AddLong(inValues[i]);
}

void VJSONArrayWriter::AddReals(const double* inValues, int inCount)
{
	for (int i = 0; inValues != nullptr && i < inCount; ++i)
		AddReal(inValues[i]);
}

void VJSONArrayWriter::AddBools(const char* inValues, int inCount)
{
	for (int i = 0; inValues != nullptr && i < inCount; ++i)
		AddBool(inValues[i] != 0);
}

void VJSONArrayWriter::AddStrings(const std::vector<VString>& inTexts, unsigned int inOptions)
{
	for (const VString& text : inTexts)
		AddString(text, inOptions);
}

void VJSONArrayWriter::AddJSONArray(VJSONArrayWriter& ioOther)
{
	ioOther.Close();
	// The text is copied before the reset wipes it. This also holds when a writer is added to
	// itself: `[1]` ends up as `[[1]]`.
	const VString text(ioOther.fText);
	ioOther._Reset();
	_AppendElement(text);
}

void VJSONArrayWriter::Close()
{
	if (fClosed)
		return;
	if (fText.IsEmpty() || fText.IsNull())
		fText.FromCString("[]");
	else if (fText.EqualToString(VString("[")))
		fText.AppendUniChar(u']');
	else
	{
		// Characters are numbered from 1, so the length is the position of the last one: `[1,2,`
		// becomes `[1,2` and then `[1,2]`.
		if (fText.GetUniChar(fText.GetLength()) == u',')
			fText.Truncate(fText.GetLength() - 1);
		fText.AppendUniChar(u']');
	}
	fClosed = true;
}

void VJSONArrayWriter::GetArray(VString& outText, bool inKeep)
{
	Close();
	outText = fText;
	if (!inKeep)
		_Reset();
}

// ---------------------------------------------------------------------------------------------
// VJSONSingleObjectWriter

VJSONSingleObjectWriter::VJSONSingleObjectWriter() : fText("{"), fClosed(false), fMemberCount(0) {}

bool VJSONSingleObjectWriter::AddMember(const VString& inName, const VValueSingle& inValue, unsigned int inOptions)
{
	VString text;
	// All the tests come before the first change, so a refused member leaves the text and the
	// count as they were.
	if (inValue.GetJSONString(text, inOptions) != VE_OK || inName.IsEmpty() || inName.IsNull())
		return false;
	if (fClosed)
	{
		// GetObject has already put the closing brace; it is cut off so that members can go on
		// being added after a read.
		fText.Truncate(fText.GetLength() - 1);
		fClosed = false;
	}
	if (fMemberCount > 0)
		fText.AppendUniChar(u',');
	fText.AppendUniChar(u'"');
	fText.AppendString(inName);
	fText.AppendCString("\":");
	fText.AppendString(text);
	++fMemberCount;
	return true;
}

void VJSONSingleObjectWriter::GetObject(VString& outText)
{
	if (!fClosed)
	{
		// The brace is added once only, so repeated calls give the same text, `{}` when there are
		// no members.
		fText.AppendUniChar(u'}');
		fClosed = true;
	}
	outText = fText;
}

// ---------------------------------------------------------------------------------------------
// VJSONArrayReader

VJSONArrayReader::VJSONArrayReader() : fStatus(VE_OK), fCount(0) {}

VJSONArrayReader::VJSONArrayReader(const VString& inText) : fStatus(VE_OK), fCount(0) { _Parse(inText); }

int VJSONArrayReader::FromJSONString(const VString& inText)
{
	fStatus = VE_OK;
	fElements.clear();
	fCount = 0;
	_Parse(inText);
	return fCount;
}

void VJSONArrayReader::_Parse(const VString& inText)
{
	if (inText.IsEmpty() || inText.IsNull())
	{
		fStatus = kJSONErrMalformed;
	}
	else
	{
		VJSONImporter importer(inText, 0);
		VString token;
		bool quoted = false;
		VJSONImporter::JsonToken kind;
		// Whatever stands before the first opening bracket is skipped, so for `{"a":["x"]}` the
		// inner array is read.
		do
			kind = importer.GetNextJSONToken(token, &quoted, nullptr);
		while (kind != VJSONImporter::jsonNone && kind != VJSONImporter::jsonBeginArray);
		if (kind == VJSONImporter::jsonNone)
			fStatus = kJSONErrMalformed;
		while (fStatus == VE_OK)
		{
			kind = importer.GetNextJSONToken(token, &quoted, nullptr);
			if (kind == VJSONImporter::jsonBeginArray)
			{
				// A nested array is passed over whole.
				int32 depth = 1;
				// For `["a",["b",["c"]],"d"]` the depth goes 1, 2, 1, 0, and only a and d are
				// kept.
				while (depth > 0)
				{
					const VJSONImporter::JsonToken inner = importer.GetNextJSONToken(nullptr);
					if (inner == VJSONImporter::jsonNone)
						break;
					if (inner == VJSONImporter::jsonBeginArray)
						++depth;
					else if (inner == VJSONImporter::jsonEndArray)
						--depth;
				}
				if (depth > 0)
				{
					fStatus = kJSONErrMalformed;
					break;
				}
				continue;
			}
			// Tokens that match none of these tests, such as separators, are passed over.
			if (kind == VJSONImporter::jsonString)
				fElements.push_back(token);
			else if (kind == VJSONImporter::jsonEndArray)
				break;
			else if (kind == VJSONImporter::jsonNone)
				fStatus = kJSONErrMalformed;
		}
	}
	// After an error the elements read so far are dropped, so the count is 0 and never tells of a
	// partial list.
	if (fStatus != VE_OK)
		fElements.clear();
	fCount = int32(fElements.size());
}

int VJSONArrayReader::GetCountOfElements(VError* outStatus) const
{
	if (outStatus != nullptr)
		*outStatus = fStatus;
	return fCount;
}

VError VJSONArrayReader::ToArrayShort(short* outValues) const
{
	// No size is passed, so the buffer must have room for GetCountOfElements values. A null buffer
	// returns VE_OK if the text was read well.
	if (outValues == nullptr || fStatus != VE_OK)
		return fStatus;
	for (size_t i = 0; i < fElements.size(); ++i)
		outValues[i] = fElements[i].GetWord();
	return VE_OK;
}

VError VJSONArrayReader::ToArrayLong(int* outValues) const
{
	if (outValues == nullptr || fStatus != VE_OK)
		return fStatus;
	for (size_t i = 0; i < fElements.size(); ++i)
		outValues[i] = fElements[i].GetLong();
	return VE_OK;
}

VError VJSONArrayReader::ToArrayReal(double* outValues) const
{
	if (outValues == nullptr || fStatus != VE_OK)
		return fStatus;
	for (size_t i = 0; i < fElements.size(); ++i)
		outValues[i] = fElements[i].GetReal();
	return VE_OK;
}

VError VJSONArrayReader::ToArrayBool(char* outValues) const
{
	if (outValues == nullptr || fStatus != VE_OK)
		return fStatus;
	// Only the text true gives 1; an element such as 1 gives 0.
	for (size_t i = 0; i < fElements.size(); ++i)
		outValues[i] = fElements[i].EqualToString(VString("true"), false) ? 1 : 0;
	return VE_OK;
}

VError VJSONArrayReader::ToArrayString(std::vector<VString>& outTexts, bool inAppend) const
{
	// The list is emptied even if parsing failed, so old entries cannot pass for new ones.
	if (!inAppend)
		outTexts.clear();
	if (fStatus == VE_OK)
		outTexts.insert(outTexts.end(), fElements.begin(), fElements.end());
	return fStatus;
}

}  // namespace plim
