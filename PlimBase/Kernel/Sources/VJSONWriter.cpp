#include "VJSONWriter.h"

#include <algorithm>

#include "VError.h"
#include "VErrorContext.h"
#include "IFileSystemObject.h"
#include "IJSONObject.h"
#include "VJSONBinaryWriter.h"
#include "VLong.h"
#include "VTask.h"
#include "VTime.h"

namespace plim {

namespace {

const VString sBinaryObjectName("__PRIVATE_BINARY_OBJECT");

// Appends and tells whether the text took it all.
bool Append(VString& ioText, const VString& inPiece)
{
	const int32 before = ioText.GetLength();
	ioText.AppendString(inPiece);
	return ioText.GetLength() == before + inPiece.GetLength();
}

bool Append(VString& ioText, UniChar inUnit)
{
	const int32 before = ioText.GetLength();
	ioText.AppendUniChar(inUnit);
	return ioText.GetLength() == before + 1;
}

}  // namespace

bool JSONWalkStackIsLow()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	constexpr unsigned long kReserve = 512 * 1024;
#else
	constexpr unsigned long kReserve = 64 * 1024;
#endif
	// Measuring the free stack can cost a system call (on a thread the task manager does not
	// know): it is measured at the start of a walk and every 16 levels, which the reserve
	// covers many times over.
	const int32 depth = StJSONDepth::Get();
	if (depth % 16 != 0)
		return depth > 10000;
	return JSONStackIsLow() || VTaskMgr::sInstance.GetCurrentFreeStackSize() <= kReserve;
}

VJSONWriter::VJSONWriter(uint32 inOptions)
	: fOptions(inOptions), fLevel(0), fIndentUnit("\t"), fCurrentIndent((inOptions & kJSONStringifyPretty) ? "\n" : "")
{
}

VJSONWriter::~VJSONWriter() = default;

void VJSONWriter::IncrementLevel()
{
	++fLevel;
	if ((fOptions & kJSONStringifyPretty) != 0)
		fCurrentIndent.AppendString(fIndentUnit);
}

void VJSONWriter::DecrementLevel()
{
	--fLevel;
	if ((fOptions & kJSONStringifyPretty) != 0 && fCurrentIndent.GetLength() >= fIndentUnit.GetLength())
		fCurrentIndent.Truncate(fCurrentIndent.GetLength() - fIndentUnit.GetLength());
}

void VJSONWriter::InsertIndentString(VString& ioText) const
{
	if ((fOptions & kJSONStringifyPretty) != 0)
		ioText.Insert(fCurrentIndent, 1);
}

void VJSONWriter::AppendIndentString(VString& ioText) const
{
	if ((fOptions & kJSONStringifyPretty) != 0)
		ioText.AppendString(fCurrentIndent);
}

bool VJSONWriter::_IsOpen(const void* inContainer) const
{
	return std::find(fOpenContainers.begin(), fOpenContainers.end(), inContainer) != fOpenContainers.end();
}

bool VJSONWriter::_Join(const std::vector<VString>& inItems, VString& outText)
{
	outText.Clear();
	for (size_t i = 0; i < inItems.size(); ++i)
	{
		if (i > 0 && !Append(outText, u','))
			return false;
		if (!inItems[i].IsEmpty() && !Append(outText, inItems[i]))
			return false;
	}
	return true;
}

VError VJSONWriter::StringifyValue(const VJSONValue& inValue, VString& outText)
{
	switch (inValue.GetType())
	{
		case kJSONTypeFalse:
			outText.FromCString("false");
			return VE_OK;
		case kJSONTypeTrue:
			outText.FromCString("true");
			return VE_OK;
		case kJSONTypeString:
		{
			VString text;
			inValue.GetString(text);
			return text.GetJSONString(outText, fOptions);
		}
		case kJSONTypeNumber:
			return VReal(inValue.GetNumber()).GetJSONString(outText, fOptions);
		case kJSONTypeObject:
			return StringifyObject(inValue.GetObject(), outText);
		case kJSONTypeArray:
			return StringifyArray(inValue.GetArray(), outText);
		case kJSONTypeDate:
		{
			int16 year, month, day;
			inValue.GetDate(year, month, day);
			VTime time;
			if ((fOptions & kJSONStringifyLocalDates) != 0)
				time.FromLocalTime(year, month, day, 0, 0, 0, 0);
			else
				time.FromUTCTime(year, month, day, 0, 0, 0, 0);
			return time.GetJSONString(outText, fOptions);
		}
		default:
			outText.FromCString("null");
			return VE_OK;
	}
}

VError VJSONWriter::StringifyObject(const VJSONObject* inObject, VString& outText)
{
	if (inObject == nullptr)
	{
		outText.FromCString("undefined");
		return VE_OK;
	}
	if (_IsOpen(inObject))
	{
		if ((fOptions & kJSONStringifyMarkCircular) != 0)
		{
			outText.FromCString("\"[circular]\"");
			return VE_OK;
		}
		return ThrowPlainError(kJSONErrCircular);
	}
	if (JSONWalkStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	const StJSONDepth depth;
	fOpenContainers.push_back(inObject);
	const VError error = _StringifyObjectContents(inObject, outText);
	fOpenContainers.pop_back();
	return error;
}

VError VJSONWriter::_StringifyObjectContents(const VJSONObject* inObject, VString& outText)
{
	if (IJSONObject* delegate = inObject->GetDelegate())
	{
		if ((fOptions & kJSONStringifyRefuseNativeObjects) != 0 && delegate->IJSON_GetBinarySignature() != 0)
			return ThrowPlainError(kJSONErrNativeObjectInText);
		VError error = VE_OK;
		if (delegate->IJSON_Stringify(inObject, *this, outText, &error) != kJSONStatusNotHandled)
			return error;
	}
	if (inObject->IsEmpty())
	{
		outText.FromCString("{}");
		return VE_OK;
	}
	IncrementLevel();
	const bool pretty = (fOptions & kJSONStringifyPretty) != 0;
	std::vector<VString> items;
	VError error = VE_OK;
	VString valueText;
	for (VJSONPropertyConstOrderedIterator property(inObject, true); property.IsValid() && error == VE_OK; ++property)
	{
		items.emplace_back();
		VString& item = items.back();
		error = property.GetName().GetJSONString(item, fOptions);
		if (error != VE_OK)
			break;
		if (pretty)
			item.Insert(fCurrentIndent, 1);
		error = StringifyValue(property.GetValue(), valueText);
		if (error != VE_OK)
			break;
		if (!Append(item, u':') || (pretty && !Append(item, u' ')) || !Append(item, valueText))
			error = ThrowPlainError(kJSONErrJoinFailed);
	}
	DecrementLevel();
	if (error != VE_OK)
		return error;
	if (items.empty())
	{
		// A delegate that calls itself not empty but names nothing.
		outText.FromCString("{}");
		return VE_OK;
	}
	items.front().Insert(u'{', 1);
	if ((pretty && !Append(items.back(), fCurrentIndent)) || !Append(items.back(), u'}') || !_Join(items, outText))
		return ThrowPlainError(kJSONErrJoinFailed);
	return VE_OK;
}

VError VJSONWriter::StringifyArray(const VJSONArray* inArray, VString& outText)
{
	if (inArray == nullptr)
	{
		outText.FromCString("undefined");
		return VE_OK;
	}
	if (inArray->GetCount() == 0)
	{
		outText.FromCString("[]");
		return VE_OK;
	}
	if (_IsOpen(inArray))
		return ThrowPlainError(kJSONErrCircular);
	if (JSONWalkStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	const StJSONDepth depth;
	fOpenContainers.push_back(inArray);
	IncrementLevel();
	const bool pretty = (fOptions & kJSONStringifyPretty) != 0;
	std::vector<VString> items;
	VError error = VE_OK;
	try
	{
		items.resize(inArray->GetCount());
	}
	catch (const std::bad_alloc&)
	{
		error = ThrowPlainError(VE_MEMORY_FULL);
	}
	for (size_t i = 0; i < items.size() && error == VE_OK; ++i)
	{
		error = StringifyValue(inArray->GetNth(i), items[i]);
		if (error == VE_OK && pretty)
			items[i].Insert(fCurrentIndent, 1);
	}
	DecrementLevel();
	fOpenContainers.pop_back();
	if (error != VE_OK)
		return error;
	items.front().Insert(u'[', 1);
	if ((pretty && !Append(items.back(), fCurrentIndent)) || !Append(items.back(), u']') || !_Join(items, outText))
		return ThrowPlainError(kJSONErrJoinFailed);
	return VE_OK;
}

VError VJSONWriter::StringifyValueToFile(IFile* inFile, const VJSONValue& inValue, uint32 inOptions)
{
	if (inFile == nullptr)
		return VE_OK;
	VString text;
	const VError error = VJSONWriter(inOptions).StringifyValue(inValue, text);
	if (error != VE_OK)
		return error;
	return inFile->SetContentAsString(text, VTC_UTF_8, eCRM_NONE, true);
}

// ---------------------------------------------------------------------------------------------
// The value's text entry point

VError JSONStringifyValue(const VJSONValue& inValue, VString& outText, JSONStringifyOptions inOptions)
{
	if ((inOptions & kJSONStringifyBinaryFallback) == 0)
		return VJSONWriter(inOptions).StringifyValue(inValue, outText);

	VJSONWriter writer(inOptions | kJSONStringifyRefuseNativeObjects);
	VError error = VE_OK;
	{
		StErrorContextInstaller context(true, true);
		error = writer.StringifyValue(inValue, outText);
		if (error == kJSONErrNativeObjectInText || error == kJSONErrCircular)
			context.Flush();
	}
	if (error != kJSONErrNativeObjectInText && error != kJSONErrCircular)
		return error;

	VMemoryBuffer<> bytes;
	VJSONBinaryWriter binary(0x40);
	error = binary.StreamValue(inValue, bytes);
	if (error != VE_OK)
		return error;
	VString base64;
	if (bytes.GetDataSize() > 0)
		base64.EncodeBase64(bytes.GetDataPtr(), bytes.GetDataSize());
	VJSONObject* wrapper = new VJSONObject();
	wrapper->SetProperty(sBinaryObjectName, VJSONValue(base64));
	const VJSONValue wrapped(wrapper);
	wrapper->Release();
	return writer.StringifyValue(wrapped, outText);
}

VError VJSONValue::Stringify(VString& outText, JSONStringifyOptions inOptions) const
{
	return JSONStringifyValue(*this, outText, inOptions);
}

VError VJSONValue::SaveToFile(IFile* inFile, JSONStringifyOptions inOptions) const
{
	return VJSONWriter::StringifyValueToFile(inFile, *this, inOptions);
}

void VJSONValue::test()
{
	// A small tree written, read back and written again; nothing is checked or kept.
	VJSONObject* root = new VJSONObject();
	root->SetProperty(VString("name"), VJSONValue(VString("toolbox")));
	root->SetProperty(VString("count"), VJSONValue(3.0));
	root->SetProperty(VString("enabled"), sTrue);
	root->SetProperty(VString("nothing"), sNull);
	root->SetProperty(VString("gone"), sUndefined);
	VJSONArray* items = new VJSONArray(false);
	for (int i = 0; i < 2; ++i)
	{
		VJSONObject* item = new VJSONObject();
		item->SetProperty(VString("index"), VJSONValue(double(i)));
		items->Push(VJSONValue(item));
		item->Release();
	}
	root->SetProperty(VString("items"), VJSONValue(items));
	items->Release();
	const VJSONValue value(root);
	root->Release();
	VString text;
	value.Stringify(text, kJSONStringifyQuoteStrings);
	value.Stringify(text, kJSONStringifyQuoteStrings | kJSONStringifyPretty);
	VJSONValue parsed;
	parsed.ParseFromString(text);
	parsed.Stringify(text, kJSONStringifyQuoteStrings);
	VJSONValue array;
	array.ParseFromString(VString("[1,\"two\",[3]]"));
	array.GetString(text);
}

}  // namespace plim
