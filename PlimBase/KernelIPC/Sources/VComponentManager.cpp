#include "VComponentManager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BundleInfo.h"
#include "VCriticalSection.h"
#include "VFileError.h"
#include "VFileIterator.h"
#include "VFolder.h"
#include "VIntlMgr.h"
#include "VLibrary.h"
#include "VMemory.h"

namespace plim
{

VArrayOf<uint32>* VComponentManager::sComponentTypes = nullptr;
VArrayOf<ComponentCreatorProc>* VComponentManager::sComponentProcs = nullptr;
VArrayOf<VLibrary*>* VComponentManager::sComponentLibraries = nullptr;
VArrayOf<CComponent*>* VComponentManager::sComponentInstances = nullptr;
VArrayOf<uint32>* VComponentManager::sComponentChecked = nullptr;
VArrayOf<bool>* VComponentManager::sComponentIsAvailable = nullptr;
VArrayOf<bool>* VComponentManager::sComponentHasRequirements = nullptr;
VArrayOf<uint32>* VComponentManager::sComponentChecking = nullptr;
VCriticalSection* VComponentManager::sAccessingTypes = nullptr;
VCriticalSection* VComponentManager::sAccessingInstances = nullptr;
VCriticalSection* VComponentManager::sAccessingChecked = nullptr;
VCriticalSection* VComponentManager::sAccessingChecking = nullptr;
std::atomic<bool> VComponentManager::sIsInitialized{false};

namespace
{

// Init and DeInit against each other.
std::mutex sLifeMutex;

constexpr int32 kGrowthStep = 10;
constexpr int32 kRequirementsEntriesOffset = int32(sizeof(VComponentRequirementsHeader));

template <class T>
VArrayOf<T>* _NewArray()
{
	VArrayOf<T>* array = new VArrayOf<T>;
	array->SetGrowthStep(kGrowthStep);
	return array;
}

// Whether a shared instance fits a request.
bool _Fits(CComponent* inComponent, uint32 inType, uint32 inFamily)
{
	return inComponent->GetComponentType() == inType &&
		   (inFamily == kCOMPONENT_ANY_FAMILY || inComponent->GetComponentFamily() == inFamily);
}

// The requirements block a component's own code gives (null for none): false when that code
// throws, which makes the component unavailable, so that the check leaves nothing behind.
bool TakeRequirements(CComponent* inComponent, void*& outBlock)
{
	try
	{
		outBlock = inComponent->RetainRequirements();
		return true;
	}
	catch (...)
	{
		outBlock = nullptr;
		return false;
	}
}

// The fields of a requirements block, read without assuming its alignment.
struct RequirementsView
{
	const uint8* fBytes = nullptr;
	int32 fFormatVersion = 0;
	uint32 fSize = 0;
	uint32 fComponentVersion = 0;
	int32 fCount = 0;

	explicit RequirementsView(const void* inBlock) : fBytes(static_cast<const uint8*>(inBlock))
	{
		if (fBytes == nullptr)
			return;
		std::memcpy(&fFormatVersion, fBytes + offsetof(VComponentRequirementsHeader, fFormatVersion), 4);
		std::memcpy(&fSize, fBytes + offsetof(VComponentRequirementsHeader, fSize), 4);
		if (fSize >= offsetof(VComponentRequirementsHeader, fComponentVersion) + 4)
			std::memcpy(&fComponentVersion, fBytes + offsetof(VComponentRequirementsHeader, fComponentVersion), 4);
		if (fSize >= sizeof(VComponentRequirementsHeader))
			std::memcpy(&fCount, fBytes + offsetof(VComponentRequirementsHeader, fCount), 4);
	}
	bool IsValid() const
	{
		return fBytes != nullptr && fFormatVersion >= kCOMPONENT_REQUIREMENTS_FORMAT &&
			   fSize >= kCOMPONENT_REQUIREMENTS_MIN_SIZE;
	}
	// The entries that lie inside the block's stated size.
	int32 GetEntryCount() const
	{
		if (fCount <= 0 || fSize < uint32(kRequirementsEntriesOffset))
			return 0;
		uint32 room = (fSize - uint32(kRequirementsEntriesOffset)) / uint32(sizeof(VComponentRequirement));
		return uint32(fCount) > room ? int32(room) : fCount;
	}
	VComponentRequirement GetEntry(int32 inIndex) const
	{
		VComponentRequirement entry;
		std::memcpy(&entry, fBytes + kRequirementsEntriesOffset + size_t(inIndex) * sizeof(VComponentRequirement),
					sizeof(entry));
		return entry;
	}
};

// The components a check made, released when the list goes unless it is told to keep them.
class RetainedComponents : public VArrayOf<CComponent*>
{
public:
	~RetainedComponents() override { Destroy(DESTROY); }

protected:
	void DoDeleteDataRange(CComponent** inFirst, CComponent** inLast) override
	{
		for (CComponent** element = inFirst; element != inLast; ++element)
		{
			if (*element != nullptr)
				(*element)->Release();
		}
	}
};

// Tells a library's "Main" that it leaves; what it throws is dropped, as the library is gone
// from the registry whatever it answers.
void _TellLibraryItLeaves(ComponentMainProc inMain)
{
	try
	{
		inMain(kCOMPONENT_LIBRARY_LEAVE, nullptr);
	}
	catch (...)
	{
	}
}

void _ReleaseLibraries(const std::vector<VLibrary*>& inLibraries)
{
	for (VLibrary* library : inLibraries)
		library->Release();
}

// The calls under way, for DeInit: a thread inside a public operation counts once, however deep
// its calls nest (a library's "Main", a creator or a check may call the registry again).
std::atomic<int32> sUsers{0};
thread_local int32 tUseDepth = 0;

// Counts the calling thread among the users for a scope; true when the registry exists. A
// thread counted before DeInit began finds the registry whole until it leaves.
class StRegistryUse
{
public:
	StRegistryUse()
	{
		if (tUseDepth++ == 0)
			sUsers.fetch_add(1);
		fInitialized = VComponentManager::IsInitialized();
	}
	~StRegistryUse()
	{
		if (--tUseDepth == 0 && sUsers.fetch_sub(1) == 1)
			sUsers.notify_all();
	}
	StRegistryUse(const StRegistryUse&) = delete;
	StRegistryUse& operator=(const StRegistryUse&) = delete;
	explicit operator bool() const { return fInitialized; }

private:
	bool fInitialized;
};

// The libraries whose registration is under way, each with one reference; under the type lock.
// Never destroyed: a registration may outlive the program's statics.
std::vector<VLibrary*>& sRegisteringLibraries = *new std::vector<VLibrary*>;

// Libraries whose code the loader could not be told to keep mapped: one reference each, never
// given back, so that their code stays all the same.
std::mutex sPinnedMutex;
std::vector<VLibrary*>& sPinnedLibraries = *new std::vector<VLibrary*>;

void _KeepCodeMapped(VLibrary* inLibrary)
{
	if (inLibrary->KeepMappedForProcess())
		return;
	inLibrary->Retain();
	std::lock_guard<std::mutex> guard(sPinnedMutex);
	try
	{
		sPinnedLibraries.push_back(inLibrary);
	}
	catch (const std::bad_alloc&)
	{
		// Not listed, the reference is never given back all the same.
	}
}

// What the code of a library being registered registers through the public calls on the
// registering thread (its "Main" and its type listing, and the libraries it registers in turn),
// so that a registration that fails takes all of it back. Each registration under way on a
// thread has its own journal, the innermost one the thread's current; one that succeeds hands
// its records, and its own library, to the journal around it.
struct RegistrationRecord
{
	enum class Kind
	{
		kCreator,
		kInstance,
		kLibrary
	};
	Kind fKind = Kind::kCreator;
	uint32 fType = 0;
	// The creator registered, and the one it replaced (null when none did or the type was new).
	ComponentCreatorProc fCreator = nullptr;
	ComponentCreatorProc fReplaced = nullptr;
	CComponent* fInstance = nullptr;
	VFilePath fPath;
};
using RegistrationJournal = std::vector<RegistrationRecord>;
thread_local RegistrationJournal* tJournal = nullptr;

// Makes room for one more record in the current journal before a registration changes the
// registry, so that noting it cannot fail afterwards; false when memory is short.
bool _ReserveRecord()
{
	if (tJournal == nullptr)
		return true;
	try
	{
		tJournal->reserve(tJournal->size() + 1);
		return true;
	}
	catch (const std::bad_alloc&)
	{
		return false;
	}
}

// Notes a registration in the current journal (room was reserved).
void _Note(RegistrationRecord&& inRecord)
{
	if (tJournal != nullptr)
		tJournal->push_back(std::move(inRecord));
}

// Drops the records that a removal on the same thread has already taken back.
template <class Matches>
void _Forget(Matches inMatches)
{
	if (tJournal != nullptr)
		tJournal->erase(std::remove_if(tJournal->begin(), tJournal->end(), inMatches), tJournal->end());
}

// Installs a journal as the thread's current one for a registration's scope.
class StRegistrationJournal
{
public:
	StRegistrationJournal() : fOuter(tJournal) { tJournal = &fRecords; }
	~StRegistrationJournal() { tJournal = fOuter; }
	StRegistrationJournal(const StRegistrationJournal&) = delete;
	StRegistrationJournal& operator=(const StRegistrationJournal&) = delete;

	// The registration failed: its records, newest first, to be taken back with no journal
	// current (the removals that take them back note nothing).
	RegistrationJournal TakeForUndo()
	{
		tJournal = nullptr;
		RegistrationJournal records = std::move(fRecords);
		std::reverse(records.begin(), records.end());
		return records;
	}
	// The registration of inPath succeeded: a registration around it takes over its records,
	// the library itself last, so that it is taken back first.
	void Commit(const VFilePath& inPath)
	{
		tJournal = fOuter;
		if (fOuter == nullptr)
			return;
		RegistrationRecord library;
		library.fKind = RegistrationRecord::Kind::kLibrary;
		library.fPath = inPath;
		try
		{
			fRecords.push_back(std::move(library));
			fOuter->insert(fOuter->end(), std::make_move_iterator(fRecords.begin()),
						   std::make_move_iterator(fRecords.end()));
		}
		catch (const std::bad_alloc&)
		{
			// Left standing: the registration around it cannot take it back if it fails.
		}
		fRecords.clear();
	}

private:
	RegistrationJournal fRecords;
	RegistrationJournal* fOuter;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Life

bool VComponentManager::Init()
{
	// Code the registry runs cannot make a new registry while the one it runs in may be going.
	if (tUseDepth > 0)
		return sIsInitialized;
	std::lock_guard<std::mutex> guard(sLifeMutex);
	if (sIsInitialized)
		return true;
	sComponentTypes = _NewArray<uint32>();
	sComponentProcs = _NewArray<ComponentCreatorProc>();
	sComponentLibraries = _NewArray<VLibrary*>();
	sComponentInstances = _NewArray<CComponent*>();
	sComponentChecked = _NewArray<uint32>();
	sComponentIsAvailable = _NewArray<bool>();
	sComponentHasRequirements = _NewArray<bool>();
	sComponentChecking = _NewArray<uint32>();
	sAccessingTypes = new VCriticalSection;
	sAccessingInstances = new VCriticalSection;
	sAccessingChecked = new VCriticalSection;
	sAccessingChecking = new VCriticalSection;
	sIsInitialized = true;
	return true;
}

void VComponentManager::DeInit()
{
	std::unique_lock<std::mutex> guard(sLifeMutex);
	// Called from code the registry runs (a library's "Main", a creator, a component given back
	// by a removal), whose callers' frames still use the registry: it stays.
	if (!sIsInitialized || tUseDepth > 0)
		return;
	// New calls answer as before Init from here on; the calls under way end on the registry
	// they began on.
	sIsInitialized = false;
	for (int32 users = sUsers.load(); users > 0; users = sUsers.load())
		sUsers.wait(users);

	// The registry's own references on the shared instances and on the libraries of its entries
	// are given back; the libraries' code stays mapped, as components made from it may be in use.
	std::vector<CComponent*> instances(sComponentInstances->First(), sComponentInstances->First() + sComponentInstances->GetCount());
	std::vector<VLibrary*> libraries;
	for (int32 i = 1; i <= sComponentLibraries->GetCount(); ++i)
	{
		if (VLibrary* library = sComponentLibraries->GetNth(i))
			libraries.push_back(library);
	}
	delete sComponentTypes;
	delete sComponentProcs;
	delete sComponentLibraries;
	delete sComponentInstances;
	delete sComponentChecked;
	delete sComponentIsAvailable;
	delete sComponentHasRequirements;
	delete sComponentChecking;
	delete sAccessingTypes;
	delete sAccessingInstances;
	delete sAccessingChecked;
	delete sAccessingChecking;
	sComponentTypes = nullptr;
	sComponentProcs = nullptr;
	sComponentLibraries = nullptr;
	sComponentInstances = nullptr;
	sComponentChecked = nullptr;
	sComponentIsAvailable = nullptr;
	sComponentHasRequirements = nullptr;
	sComponentChecking = nullptr;
	sAccessingTypes = nullptr;
	sAccessingInstances = nullptr;
	sAccessingChecked = nullptr;
	sAccessingChecking = nullptr;
	guard.unlock();
	// Their code runs with no lock held, and may call Init again.
	for (CComponent* instance : instances)
		instance->Release();
	_ReleaseLibraries(libraries);
}

bool VComponentManager::IsInitialized()
{
	return sIsInitialized;
}

// ---------------------------------------------------------------------------------------------
// Registered types (callers hold the type lock)

// Appends an entry to the three arrays, or to none of them: a failed growth takes back what the
// other arrays already received, so the entries stay aligned.
bool VComponentManager::_AppendType(uint32 inType, ComponentCreatorProc inCreator, VLibrary* inLibrary)
{
	if (!sComponentTypes->AddTail(inType))
		return false;
	if (!sComponentProcs->AddTail(inCreator))
	{
		sComponentTypes->DeleteNth(sComponentTypes->GetCount(), NO_DESTROY);
		return false;
	}
	if (!sComponentLibraries->AddTail(inLibrary))
	{
		sComponentTypes->DeleteNth(sComponentTypes->GetCount(), NO_DESTROY);
		sComponentProcs->DeleteNth(sComponentProcs->GetCount(), NO_DESTROY);
		return false;
	}
	return true;
}

void VComponentManager::_RemoveType(int32 inPosition)
{
	sComponentTypes->DeleteNth(inPosition, NO_DESTROY);
	sComponentProcs->DeleteNth(inPosition, NO_DESTROY);
	sComponentLibraries->DeleteNth(inPosition, NO_DESTROY);
}

void VComponentManager::_TakeBackCreator(uint32 inType, ComponentCreatorProc inRegistered,
										 ComponentCreatorProc inReplaced)
{
	StLocker types(sAccessingTypes);
	StLocker checked(sAccessingChecked);
	const int32 position = sComponentTypes->FindPos(inType);
	// Changed since by another registration: left as it is now.
	if (position <= 0 || sComponentProcs->GetNth(position) != inRegistered)
		return;
	if (inReplaced == nullptr && sComponentLibraries->GetNth(position) == nullptr)
		_RemoveType(position);
	else
		sComponentProcs->First()[position - 1] = inReplaced;
	// An answer kept while the creator taken back served the type no longer holds.
	ResetComponentRequirements(inType, true);
	ResetComponentRequirements(inType, false);
}

VError VComponentManager::RegisterComponentCreator(uint32 inType, ComponentCreatorProc inCreator, bool inOverwrite)
{
	StRegistryUse use;
	if (!use)
		return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
	if (!_ReserveRecord())
		return VE_MEMORY_FULL;
	StLocker types(sAccessingTypes);
	StLocker checked(sAccessingChecked);
	RegistrationRecord record;
	record.fType = inType;
	record.fCreator = inCreator;
	int32 position = sComponentTypes->FindPos(inType);
	if (position <= 0)
	{
		if (!_AppendType(inType, inCreator, nullptr))
			return VE_MEMORY_FULL;
		ResetComponentRequirements(inType, false);
		_Note(std::move(record));
		return VE_OK;
	}
	ComponentCreatorProc* creators = sComponentProcs->First();
	if (creators[position - 1] == inCreator && !inOverwrite)
		return VE_COMPONENT_ALREADY_REGISTERED;
	record.fReplaced = creators[position - 1];
	creators[position - 1] = inCreator;
	_Note(std::move(record));
	return VE_OK;
}

VError VComponentManager::UnRegisterComponentCreator(uint32 inType, ComponentCreatorProc inCreator)
{
	StRegistryUse use;
	if (!use)
		return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
	StLocker types(sAccessingTypes);
	StLocker checked(sAccessingChecked);
	int32 position = sComponentTypes->FindPos(inType);
	if (position <= 0 || inCreator == nullptr || sComponentProcs->GetNth(position) != inCreator)
		return VE_COMPONENT_NOTHING_TO_REMOVE;
	_Forget([inType](const RegistrationRecord& inRecord) {
		return inRecord.fKind == RegistrationRecord::Kind::kCreator && inRecord.fType == inType;
	});
	if (sComponentLibraries->GetNth(position) != nullptr)
		sComponentProcs->First()[position - 1] = nullptr;
	else
	{
		_RemoveType(position);
		ResetComponentRequirements(inType, true);
	}
	return VE_OK;
}

VError VComponentManager::RegisterComponentLibrary(const VFilePath& inPath)
{
	StRegistryUse use;
	if (!use)
		return ThrowPlainError(VE_COMPONENT_MANAGER_NOT_INITIALIZED);
	VLibrary* library = new VLibrary(inPath);
	// The file is looked for among the registered libraries and those being registered, and
	// listed as being registered, in one step: two tasks registering it at once register it once.
	bool known = false;
	bool listed = false;
	{
		StLocker types(sAccessingTypes);
		for (int32 i = 1; i <= sComponentLibraries->GetCount() && !known; ++i)
		{
			VLibrary* registered = sComponentLibraries->GetNth(i);
			known = registered != nullptr && registered->IsSameFile(inPath);
		}
		for (VLibrary* registering : sRegisteringLibraries)
			known = known || registering->IsSameFile(inPath);
		if (!known)
		{
			try
			{
				sRegisteringLibraries.push_back(library);
				library->Retain();
				listed = true;
			}
			catch (const std::bad_alloc&)
			{
			}
		}
	}
	if (known || !listed)
	{
		library->Release();
		return ThrowPlainError(known ? VE_COMPONENT_ALREADY_REGISTERED : VE_MEMORY_FULL);
	}
	// What the library's code registers meanwhile on this thread is noted, and taken back when
	// the registration fails.
	StRegistrationJournal journal;
	const VError result = _RegisterListedLibrary(library, inPath);
	if (result == VE_OK)
		journal.Commit(inPath);
	else
	{
		for (const RegistrationRecord& record : journal.TakeForUndo())
		{
			switch (record.fKind)
			{
				case RegistrationRecord::Kind::kCreator:
					_TakeBackCreator(record.fType, record.fCreator, record.fReplaced);
					break;
				case RegistrationRecord::Kind::kInstance:
					UnRegisterComponentInstance(record.fInstance);
					break;
				case RegistrationRecord::Kind::kLibrary:
					UnRegisterComponentLibrary(record.fPath);
					break;
			}
		}
	}
	{
		StLocker types(sAccessingTypes);
		sRegisteringLibraries.erase(std::find(sRegisteringLibraries.begin(), sRegisteringLibraries.end(), library));
	}
	library->Release();
	library->Release();
	return result;
}

VError VComponentManager::_RegisterListedLibrary(VLibrary* inLibrary, const VFilePath& inPath)
{
	if (!inLibrary->Load())
	{
		StThrowError<VFileError> error(inPath, VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		return VE_COMPONENT_LIBRARY_CANNOT_LOAD;
	}
	auto mainProc = reinterpret_cast<ComponentMainProc>(inLibrary->GetProcAddress(VString(kDEFAULT_MAIN_SYMBOL)));
	auto getTypeProc =
		reinterpret_cast<ComponentGetNthTypeProc>(inLibrary->GetProcAddress(VString(kDEFAULT_GET_TYPES_SYMBOL)));
	void* createProc = inLibrary->GetProcAddress(VString(kDEFAULT_CREATE_SYMBOL));
	if (mainProc == nullptr || getTypeProc == nullptr || createProc == nullptr)
		return VE_COMPONENT_LIBRARY_INCOMPLETE;

	// From its "Main" on, the library's code may run at any time: components it makes, creators
	// and instances it registers, whatever else it hands out, on any task. No removal, reference
	// or DeInit can tell when none of it runs any more (a component's Release still runs there
	// after its last count), so the code stays mapped for the process.
	_KeepCodeMapped(inLibrary);

	// The library's code runs with no lock of the registry held, so that it may use the registry
	// itself (register creators or instances, ask for components). What it throws ends the
	// registration here: nothing of it is registered, and the file may be registered again.
	std::vector<uint32> libraryTypes;
	bool registered = false;
	try
	{
		mainProc(kCOMPONENT_LIBRARY_REGISTER, inLibrary);
		registered = true;
		uint32 type = 0;
		for (int32 n = 1; getTypeProc(n, type); ++n)
			libraryTypes.push_back(type);
	}
	catch (...)
	{
		// A library that took the registration without throwing hears that it leaves.
		if (registered)
			_TellLibraryItLeaves(mainProc);
		StThrowError<VFileError> error(inPath, VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		return VE_COMPONENT_LIBRARY_CANNOT_LOAD;
	}

	std::vector<VLibrary*> replaced;
	{
		StLocker types(sAccessingTypes);
		StLocker checked(sAccessingChecked);
		for (uint32 libraryType : libraryTypes)
		{
			int32 position = sComponentTypes->FindPos(libraryType);
			if (position <= 0)
			{
				if (!_AppendType(libraryType, nullptr, inLibrary))
					continue;
			}
			else
			{
				VLibrary*& place = sComponentLibraries->First()[position - 1];
				if (place != nullptr)
					replaced.push_back(place);
				place = inLibrary;
			}
			inLibrary->Retain();
			ResetComponentRequirements(libraryType, false);
		}
	}
	_ReleaseLibraries(replaced);
	return VE_OK;
}

VError VComponentManager::UnRegisterComponentLibrary(const VFilePath& inPath)
{
	StRegistryUse use;
	if (!use)
		return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
	std::vector<VLibrary*> handled;
	std::vector<uint32> removedTypes;
	{
		StLocker types(sAccessingTypes);
		StLocker checked(sAccessingChecked);
		for (int32 position = sComponentTypes->GetCount(); position >= 1; --position)
		{
			VLibrary* library = sComponentLibraries->GetNth(position);
			if (library == nullptr || !library->IsSameFile(inPath))
				continue;
			uint32 type = sComponentTypes->GetNth(position);
			if (sComponentProcs->GetNth(position) != nullptr)
				sComponentLibraries->First()[position - 1] = nullptr;
			else
			{
				_RemoveType(position);
				ResetComponentRequirements(type, true);
				removedTypes.push_back(type);
			}
			handled.push_back(library);
		}
	}
	if (handled.empty())
		return VE_COMPONENT_NOTHING_TO_REMOVE;
	_Forget([&inPath](const RegistrationRecord& inRecord) {
		return inRecord.fKind == RegistrationRecord::Kind::kLibrary && inRecord.fPath == inPath;
	});

	// The library's code runs with no lock held (see RegisterComponentLibrary), and while the
	// entries' references still keep it loaded; the removal is done whatever it throws.
	if (auto mainProc =
			reinterpret_cast<ComponentMainProc>(handled.front()->GetProcAddress(VString(kDEFAULT_MAIN_SYMBOL))))
		_TellLibraryItLeaves(mainProc);

	// The shared instances of the types that are gone are given back before the library's code
	// may be unloaded with its last reference.
	std::vector<CComponent*> dropped;
	{
		StLocker instances(sAccessingInstances);
		for (int32 i = sComponentInstances->GetCount(); i >= 1; --i)
		{
			CComponent* instance = sComponentInstances->GetNth(i);
			if (std::find(removedTypes.begin(), removedTypes.end(), instance->GetComponentType()) != removedTypes.end())
			{
				sComponentInstances->DeleteNth(i, NO_DESTROY);
				dropped.push_back(instance);
			}
		}
	}
	for (CComponent* instance : dropped)
		instance->Release();
	_ReleaseLibraries(handled);
	return VE_OK;
}

VError VComponentManager::UnRegisterComponentType(uint32 inType)
{
	StRegistryUse use;
	if (!use)
		return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
	VLibrary* library = nullptr;
	{
		StLocker types(sAccessingTypes);
		int32 position = sComponentTypes->FindPos(inType);
		if (position <= 0)
			return VE_COMPONENT_NOT_REGISTERED;
		library = sComponentLibraries->GetNth(position);
		_RemoveType(position);
	}
	if (library != nullptr)
		library->Release();
	return VE_OK;
}

bool VComponentManager::IsComponentAvailable(uint32 inType)
{
	StRegistryUse use;
	if (!use)
		return false;
	StLocker types(sAccessingTypes);
	return sComponentTypes->FindPos(inType) > 0;
}

// ---------------------------------------------------------------------------------------------
// Components

CComponent* VComponentManager::RetainUniqueComponent(uint32 inType, uint32 inFamily, bool inSkipCheck)
{
	StRegistryUse use;
	if (!use)
		return nullptr;
	ComponentCreatorProc creator = nullptr;
	VLibrary* library = nullptr;
	{
		StLocker types(sAccessingTypes);
		int32 position = sComponentTypes->FindPos(inType);
		if (position <= 0)
			return nullptr;
		creator = sComponentProcs->GetNth(position);
		if (creator == nullptr)
		{
			library = sComponentLibraries->GetNth(position);
			if (library != nullptr)
				library->Retain();
		}
	}
	// The creator runs with no lock held (it may ask the registry for other components); a
	// library is kept loaded by the reference taken above.
	// One that throws makes none, and leaves the registry (a check under way) as it was.
	CComponent* component = nullptr;
	try
	{
		if (creator != nullptr)
			component = creator(inType, inFamily);
		else if (library != nullptr)
		{
			if (auto create = reinterpret_cast<ComponentCreateProc>(library->GetProcAddress(VString(kDEFAULT_CREATE_SYMBOL))))
				component = create(inType, inFamily);
		}
	}
	catch (...)
	{
		component = nullptr;
	}
	if (library != nullptr)
		library->Release();
	if (component != nullptr && !inSkipCheck && !CheckComponentRequirements(component, false))
	{
		component->Release();
		component = nullptr;
	}
	return component;
}

CComponent* VComponentManager::RetainComponent(uint32 inType, uint32 inFamily)
{
	StRegistryUse use;
	if (!use)
		return nullptr;
	auto retainShared = [inType, inFamily]() -> CComponent* {
		for (int32 i = 1; i <= sComponentInstances->GetCount(); ++i)
		{
			CComponent* instance = sComponentInstances->GetNth(i);
			if (_Fits(instance, inType, inFamily))
			{
				instance->Retain();
				return instance;
			}
		}
		return nullptr;
	};
	{
		StLocker instances(sAccessingInstances);
		if (CComponent* shared = retainShared())
			return shared;
	}
	// Made with no lock held, so that the instance lock is never held while the type lock is
	// taken; a task that made one at the same time may have shared its own meanwhile.
	CComponent* component = RetainUniqueComponent(inType, inFamily, false);
	if (component == nullptr)
		return nullptr;
	CComponent* shared = nullptr;
	{
		StLocker instances(sAccessingInstances);
		shared = retainShared();
		if (shared == nullptr && sComponentInstances->AddTail(component))
			component->Retain();
	}
	if (shared != nullptr)
	{
		component->Release();
		return shared;
	}
	return component;
}

bool VComponentManager::RetainComponentsOfFamily(uint32 inFamily, VArrayOf<CComponent*>* outComponents)
{
	if (outComponents == nullptr)
		return false;
	StRegistryUse use;
	if (!use)
		return true;
	std::vector<uint32> registered;
	{
		StLocker types(sAccessingTypes);
		registered.assign(sComponentTypes->First(), sComponentTypes->First() + sComponentTypes->GetCount());
	}
	for (uint32 type : registered)
	{
		CComponent* component = RetainComponent(type, inFamily);
		if (component != nullptr && !outComponents->AddTail(component))
			component->Release();
	}
	return true;
}

VError VComponentManager::RegisterComponentInstance(CComponent* inComponent)
{
	StRegistryUse use;
	if (!use)
		return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
	if (inComponent == nullptr)
		return VE_INVALID_PARAMETER;
	if (!_ReserveRecord())
		return VE_MEMORY_FULL;
	StLocker instances(sAccessingInstances);
	if (sComponentInstances->FindPos(inComponent) > 0)
		return VE_COMPONENT_ALREADY_REGISTERED;
	if (!sComponentInstances->AddTail(inComponent))
		return VE_MEMORY_FULL;
	inComponent->Retain();
	RegistrationRecord record;
	record.fKind = RegistrationRecord::Kind::kInstance;
	record.fInstance = inComponent;
	_Note(std::move(record));
	return VE_OK;
}

VError VComponentManager::UnRegisterComponentInstance(CComponent* inComponent)
{
	StRegistryUse use;
	if (!use)
		return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
	if (inComponent == nullptr)
		return VE_INVALID_PARAMETER;
	{
		StLocker instances(sAccessingInstances);
		int32 position = sComponentInstances->FindPos(inComponent);
		if (position <= 0)
			return VE_COMPONENT_NOT_REGISTERED;
		sComponentInstances->DeleteNth(position, NO_DESTROY);
	}
	_Forget([inComponent](const RegistrationRecord& inRecord) {
		return inRecord.fKind == RegistrationRecord::Kind::kInstance && inRecord.fInstance == inComponent;
	});
	// Given back outside the lock: the component's own code may run at its last reference.
	inComponent->Release();
	return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// Requirements

bool VComponentManager::_IsChecked(uint32 inType)
{
	StLocker checked(sAccessingChecked);
	return sComponentChecked->FindPos(inType) > 0;
}

bool VComponentManager::_IsBeingChecked(uint32 inType)
{
	return sComponentChecking->FindPos(inType) > 0;
}

bool VComponentManager::CheckComponentRequirements(CComponent* inComponent, bool inKeepRequired)
{
	StRegistryUse use;
	if (inComponent == nullptr || !use)
		return false;
	const uint32 type = inComponent->GetComponentType();
	{
		StLocker checked(sAccessingChecked);
		int32 position = sComponentChecked->FindPos(type);
		if (position > 0)
			return sComponentIsAvailable->GetNth(position);
	}

	// Checks run one at a time; the lock is recursive, so the components a check makes may run
	// checks of their own, and a type already under way is not checked again.
	StLocker checking(sAccessingChecking);
	const bool listed = sComponentChecking->AddTail(type);
	auto leave = [listed, type]() {
		if (listed)
			sComponentChecking->Delete(type, NO_DESTROY);
	};

	void* block = nullptr;
	const bool took = TakeRequirements(inComponent, block);
	RequirementsView requirements(block);
	if (!took || !requirements.IsValid())
	{
		leave();
		VMemory::DisposePtr(block);
		return false;
	}

	bool available = true;
	int32 passed = 0;
	{
		RetainedComponents required;
		const int32 count = requirements.GetEntryCount();
		for (int32 i = 0; i < count && available; ++i)
		{
			const VComponentRequirement entry = requirements.GetEntry(i);
			if (entry.fType == type)
			{
				++passed;
				continue;
			}
			const bool known = _IsChecked(entry.fType) || _IsBeingChecked(entry.fType);
			if (entry.fMinimalVersion == kCOMPONENT_ANY_VERSION && known)
			{
				++passed;
				continue;
			}
			CComponent* component = RetainUniqueComponent(entry.fType, kCOMPONENT_ANY_FAMILY, known);
			if (component == nullptr)
			{
				available = false;
				break;
			}
			if (entry.fMinimalVersion != kCOMPONENT_ANY_VERSION)
			{
				void* requiredBlock = nullptr;
				if (!TakeRequirements(component, requiredBlock))
					available = false;
				else if (requiredBlock != nullptr)
				{
					available = RequirementsView(requiredBlock).fComponentVersion >= uint32(entry.fMinimalVersion);
					VMemory::DisposePtr(requiredBlock);
				}
			}
			if (!inKeepRequired || !required.AddTail(component))
				component->Release();
			if (available)
				++passed;
		}
		// Kept required components are never given back: they stay loaded for the process.
		if (inKeepRequired && available)
			required.Destroy(NO_DESTROY);
	}
	VMemory::DisposePtr(block);

	{
		StLocker checked(sAccessingChecked);
		if (sComponentChecked->FindPos(type) <= 0 && sComponentChecked->AddTail(type))
		{
			if (!sComponentIsAvailable->AddTail(available))
				sComponentChecked->DeleteNth(sComponentChecked->GetCount(), NO_DESTROY);
			else if (!sComponentHasRequirements->AddTail(passed > 0))
			{
				sComponentChecked->DeleteNth(sComponentChecked->GetCount(), NO_DESTROY);
				sComponentIsAvailable->DeleteNth(sComponentIsAvailable->GetCount(), NO_DESTROY);
			}
		}
	}
	leave();
	return available;
}

bool VComponentManager::ResetComponentRequirements(uint32 inType, bool inUnavailable)
{
	StRegistryUse use;
	if (!use)
		return false;
	StLocker checked(sAccessingChecked);
	int32 position = sComponentChecked->FindPos(inType);
	if (position <= 0)
		return false;
	const bool isAvailable = sComponentIsAvailable->GetNth(position);
	const bool drop = inUnavailable ? !isAvailable : (isAvailable && sComponentHasRequirements->GetNth(position));
	if (drop)
	{
		sComponentChecked->DeleteNth(position, NO_DESTROY);
		sComponentIsAvailable->DeleteNth(position, NO_DESTROY);
		sComponentHasRequirements->DeleteNth(position, NO_DESTROY);
	}
	return drop;
}

// ---------------------------------------------------------------------------------------------
// Localisation


namespace
{

const VString kLocalizationExtension(".lproj");

// The dialect of a localisation name of the main bundle ("French", "fr", "pt-BR"): its English
// language name first, then its language tag.
bool _DialectOfBundleLocalization(const VString& inName, DialectCode& outDialect)
{
	DialectCode dialect = DC_USER;
	if (VIntlMgr::GetDialectCodeWithISOLanguageName(inName, dialect) ||
		VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(inName, dialect, true, true))
	{
		outDialect = dialect;
		return true;
	}
	return false;
}

// The names of the main bundle's localisations: its resource folders "<name>.lproj", in name
// order. None when the program does not run from a bundle.
std::vector<VString> _MainBundleLocalizations()
{
	std::vector<VString> names;
	const std::string& bundle = BundleInfo::GetMain().GetBundlePath();
	if (bundle.empty())
		return names;
	std::string resources = bundle + "/Contents/Resources/";
	VRefPtr<VFolder> folder(new VFolder(VString(resources.c_str()), FilePathStyle_Posix), true);
	for (VFolderIterator it(folder.Get(), FSIteratorOptions_Folders | FSIteratorOptions_ResolveLinks); it.IsValid(); ++it)
	{
		VString name;
		it->GetName(name);
		if (name.GetLength() > kLocalizationExtension.GetLength() && name.EndsWith(kLocalizationExtension))
			names.push_back(name.Before(name.GetLength() - kLocalizationExtension.GetLength() + 1));
	}
	std::sort(names.begin(), names.end(), [](const VString& a, const VString& b) { return a.CompareToStringRaw(b) == CompareResult_Smaller; });
	return names;
}

// The main bundle's localisation for the user: for each of the user's languages in order, a
// localisation of that dialect, else one of the same language; without any, the bundle's
// development region when it is one of them, else the first. 1033 when the bundle has none or
// the chosen name is no known language.
DialectCode _PreferredMainBundleDialect()
{
	std::vector<VString> names = _MainBundleLocalizations();
	std::vector<std::pair<VString, DialectCode>> known;
	for (const VString& name : names)
	{
		DialectCode dialect = DC_USER;
		if (_DialectOfBundleLocalization(name, dialect))
			known.emplace_back(name, dialect);
	}
	std::vector<uint32> wanted;
	VIntlMgr::GetSystemUIDialectCodes(wanted);
	if (wanted.empty())
		wanted.push_back(DC_ENGLISH_US);
	for (uint32 dialect : wanted)
	{
		for (const auto& [name, code] : known)
		{
			if (code == dialect)
				return code;
		}
		for (const auto& [name, code] : known)
		{
			if ((code & 0x3FF) == (dialect & 0x3FF))
				return code;
		}
	}
	if (names.empty())
		return DC_ENGLISH_US;
	const VString* chosen = &names.front();
	if (std::optional<std::string> region = BundleInfo::GetMain().GetString("CFBundleDevelopmentRegion"))
	{
		VString development(region->c_str());
		for (const VString& name : names)
		{
			if (name.EqualToString(development, false))
			{
				chosen = &name;
				break;
			}
		}
	}
	DialectCode dialect = DC_ENGLISH_US;
	return _DialectOfBundleLocalization(*chosen, dialect) ? dialect : DC_ENGLISH_US;
}

} // namespace

DialectCode VComponentManager::GetLocalizationLanguage(VFolder* inFolder, bool inIsBundle, DialectCode inDialect)
{
	if (inFolder == nullptr || !inFolder->Exists())
		return DC_USER;
	VRefPtr<VFolder> searched(inFolder);
	if (inIsBundle)
		searched = VRefPtr<VFolder>(new VFolder(*inFolder, VString("Contents/Resources/"), FilePathStyle_Posix), true);

	DialectCode wanted = inDialect != 0 ? inDialect : _PreferredMainBundleDialect();

	// One code receives every lookup: a failed tag lookup sets it to -2, a failed name lookup
	// leaves it, so after the walk it tells about the last localisation folder seen.
	DialectCode last = DC_USER;
	bool found = false;
	bool sawEnglish = false;
	for (VFolderIterator it(searched.Get(), FSIteratorOptions_Folders | FSIteratorOptions_ResolveLinks);
		 it.IsValid() && last != wanted; ++it)
	{
		VString name;
		it->GetName(name);
		int32 position = name.Find(kLocalizationExtension, 1, false);
		if (position <= 0)
			continue;
		VString language = name.Before(position);
		bool recognised = VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(language, last, true, true) ||
						  VIntlMgr::GetDialectCodeWithISOLanguageName(language, last);
		if (!recognised)
			continue;
		if (last == wanted)
			found = true;
		if (last == DC_ENGLISH_US)
			sawEnglish = true;
	}
	if (found)
		return wanted;
	return sawEnglish ? DC_ENGLISH_US : last;
}

} // namespace plim
