#include "VUTIManagerXMLHandler.h"

namespace plim
{

namespace
{

const VString kKeyTagName("key");
const VString kArrayTagName("array");
const VString kDictTagName("dict");
const VString kStringTagName("string");

bool Same(const VString& inA, const VString& inB) { return inA.EqualToString(inB, false); }

bool IsTagClass(const VString& inKey)
{
	return Same(inKey, kUTTagClassFilenameExtension7J) || Same(inKey, kUTTagClassOSType7J) ||
		   Same(inKey, kUTTagClassMIMEType7J);
}

} // namespace

// Root

IXMLHandler* VUTIManagerXMLHandler::StartElement(const VString& inElementName)
{
	if ((Same(fLastKey, kUTExportedTypeDeclarationsKey7J) || Same(fLastKey, kUTImportedTypeDeclarationsKey7J)) &&
		Same(inElementName, kArrayTagName))
		return new VUTIManagerArrayHandler(fManager);
	if (Same(inElementName, kKeyTagName))
		fInKey = true;
	fCurrentElement = inElementName;
	fLastKey.Clear();
	Retain();
	return this;
}

void VUTIManagerXMLHandler::SetText(const VString& inText)
{
	if (inText.GetLength() > 0 && fInKey && Same(fCurrentElement, kKeyTagName))
		fLastKey.AppendString(inText);
}

void VUTIManagerXMLHandler::EndElement(const VString&) { fInKey = false; }

// Declaration list

IXMLHandler* VUTIManagerArrayHandler::StartElement(const VString& inElementName)
{
	if (Same(inElementName, kDictTagName))
		return new VUTIManagerUTIHandler(fManager);
	return nullptr;
}

// One declaration

VUTIManagerUTIHandler::VUTIManagerUTIHandler(VUTIManager* inManager) : fManager(inManager), fType(new VUTI) {}

VUTIManagerUTIHandler::~VUTIManagerUTIHandler() { fType->Release(); }

IXMLHandler* VUTIManagerUTIHandler::StartElement(const VString& inElementName)
{
	fCurrentElement = inElementName;
	fOpenElements.push_back(inElementName);
	IXMLHandler* result = this;
	if (fPendingKey.GetLength() == 0)
		fValueKey.Clear();
	else if (Same(inElementName, kStringTagName) &&
			 (Same(fPendingKey, kUTTypeIdentifierKey7J) || Same(fPendingKey, kUTTypeDescriptionKey7J)))
		fValueKey = fPendingKey;
	else if (Same(inElementName, kArrayTagName) && Same(fPendingKey, kUTTypeConformsToKey7J))
	{
		fOpenElements.pop_back();
		result = new VUTIManagerUTIKeyArrayStringHandler(fManager, fType, fPendingKey);
	}
	else if (Same(inElementName, kDictTagName) && Same(fPendingKey, kUTTypeTagSpecificationKey7J))
	{
		fOpenElements.pop_back();
		result = new VUTIManagerUTIKeyUTISpecificationHandler(fManager, fType);
	}
	else
		fValueKey.Clear();
	if (Same(inElementName, kKeyTagName) || Same(inElementName, kStringTagName))
		fInText = true;
	fPendingKey.Clear();
	if (result == this)
		Retain();
	return result;
}

void VUTIManagerUTIHandler::SetText(const VString& inText)
{
	if (inText.GetLength() == 0 || !fInText)
		return;
	if (Same(fCurrentElement, kKeyTagName))
		fPendingKey.AppendString(inText);
	else if (Same(fCurrentElement, kStringTagName))
	{
		if (Same(fValueKey, kUTTypeIdentifierKey7J))
			fType->SetIdentifier(VString(fType->GetIdentifier()).AppendString(inText));
		else if (Same(fValueKey, kUTTypeDescriptionKey7J))
			fType->SetDescription(VString(fType->GetDescription()).AppendString(inText));
	}
}

void VUTIManagerUTIHandler::EndElement(const VString&)
{
	if (fOpenElements.empty())
	{
		fManager->AddNewUTI(fType);
		fInText = false;
		return;
	}
	fInText = false;
	fOpenElements.pop_back();
}

// The UTTypeTagSpecification dictionary: each key names a tag class (extensions, MIME types, ...)

IXMLHandler* VUTIManagerUTIKeyUTISpecificationHandler::StartElement(const VString& inElementName)
{
	fCurrentElement = inElementName;
	if (Same(inElementName, kKeyTagName) || Same(inElementName, kStringTagName))
		fInText = true;
	IXMLHandler* result = this;
	if (Same(inElementName, kStringTagName) && IsTagClass(fPendingKey))
		fTagClass = fPendingKey;
	else if (Same(inElementName, kArrayTagName) && fPendingKey.GetLength() > 0)
		result = new VUTIManagerUTIKeyArrayStringHandler(fManager, fType, fPendingKey);
	fPendingKey.Clear();
	if (result == this)
		Retain();
	return result;
}

void VUTIManagerUTIKeyUTISpecificationHandler::SetText(const VString& inText)
{
	if (inText.GetLength() == 0 || !fInText)
		return;
	if (Same(fCurrentElement, kKeyTagName))
		fPendingKey.AppendString(inText);
	else if (Same(fCurrentElement, kStringTagName))
	{
		if (Same(fTagClass, kUTTagClassFilenameExtension7J))
			fExtension.AppendString(inText);
		else if (Same(fTagClass, kUTTagClassOSType7J))
			fOSType.AppendString(inText);
		else if (Same(fTagClass, kUTTagClassMIMEType7J))
			fMIMEType.AppendString(inText);
	}
}

void VUTIManagerUTIKeyUTISpecificationHandler::EndElement(const VString&)
{
	if (fExtension.GetLength() > 0)
		fType->AddExtension(fExtension);
	else if (fOSType.GetLength() > 0)
		fType->AddOSType(fOSType);
	else if (fMIMEType.GetLength() > 0)
		fType->AddMIMEType(fMIMEType);
	fInText = false;
	fExtension.Clear();
	fOSType.Clear();
	fMIMEType.Clear();
}

// Array of strings

IXMLHandler* VUTIManagerUTIKeyArrayStringHandler::StartElement(const VString& inElementName)
{
	if (Same(inElementName, kStringTagName))
		fInText = true;
	fCurrentElement = inElementName;
	Retain();
	return this;
}

void VUTIManagerUTIKeyArrayStringHandler::SetText(const VString& inText)
{
	if (inText.GetLength() == 0 || !fInText || !Same(fCurrentElement, kStringTagName))
		return;
	if (Same(fKey, kUTTypeConformsToKey7J))
		fConformsTo.AppendString(inText);
	else if (Same(fKey, kUTTagClassFilenameExtension7J))
		fExtension.AppendString(inText);
	else if (Same(fKey, kUTTagClassOSType7J))
		fOSType.AppendString(inText);
	else if (Same(fKey, kUTTagClassMIMEType7J))
		fMIMEType.AppendString(inText);
}

void VUTIManagerUTIKeyArrayStringHandler::EndElement(const VString&)
{
	if (!Same(fCurrentElement, kStringTagName))
		return;
	if (Same(fKey, kUTTypeConformsToKey7J))
	{
		if (fConformsTo.GetLength() > 0)
		{
			VRefPtr<VUTI> placeholder(new VUTI, true);
			placeholder->SetIdentifier(fConformsTo);
			placeholder->SetTemporary(true);
			fType->AddParentUTI(placeholder.Get());
		}
	}
	else if (Same(fKey, kUTTagClassFilenameExtension7J) && fExtension.GetLength() > 0)
		fType->AddExtension(fExtension);
	else if (Same(fKey, kUTTagClassOSType7J) && fOSType.GetLength() > 0)
		fType->AddOSType(fOSType);
	else if (Same(fKey, kUTTagClassMIMEType7J) && fMIMEType.GetLength() > 0)
		fType->AddMIMEType(fMIMEType);
	fConformsTo.Clear();
	fExtension.Clear();
	fOSType.Clear();
	fMIMEType.Clear();
	fInText = false;
}

} // namespace plim
