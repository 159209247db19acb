#pragma once
// Forced failures of the file and process calls, for tests: a test arms a kind of call so that
// its nth call from then on (and the calls after it, as many as asked) fails with an errno
// instead of running. Nothing is armed unless code of the process arms it: no environment
// variable or file is read here. Each kind counts its calls only while armed, so an unarmed
// process pays one atomic load per call.

#include <cstddef>

namespace plim
{

enum class FaultPoint
{
	Rename,		 // renames, exchanges and moves of the file layer
	MakeFolder,	 // folder creation (the folder layer, the copy engine, the Trash)
	CreateFile,	 // creation of a file or link (opens that create, copies, Trash info files)
	CopyData,	 // the bytes of one file copy
	SetMode,	 // permission changes (copies, the folder layer, mode changes of files)
	Remove,		 // unlink and rmdir (deletes, the clean-up of failed copies)
	StartProcess, // the start of a child process
	ReadFolder,	 // the listing of a folder's entries (copies; folder walks: their opening, then each read)
	StartThread,  // the start of a thread of the toolbox's own (the folder watch's, the launcher's helpers)
	Examine,	  // an item's examination: opened, by the tree walks (fstat, statx); a folder's stat before it is listed or copied
	Flush,		  // the flush of a folder or of its file system to the disk
	Watch,		  // inotify: a delete's walk (failed: it checks without), a folder watch's watches (polled)
	SetAttribute, // the setting of a kept extended attribute or ACL on an item a copy made
	Count
};

// Arms inPoint: calls 1 to inNth - 1 from now run, call inNth fails with inErrno and so do the
// inTimes - 1 calls after it (inTimes 0: every call from inNth on). With inPathPart, only the
// calls whose path contains it count and fail; a '!' in it starts a part that the path must not
// contain ("App!.updating-": the paths with "App" and without ".updating-"). A negative inErrno only tells the observer at
// those calls, which then run: a test marks a moment of the work without failing it. Replaces an
// earlier arming of the same point.
void ArmFault(FaultPoint inPoint, unsigned inNth, unsigned inTimes, int inErrno, const char* inPathPart = nullptr);
// Disarms one point, or every point.
void DisarmFault(FaultPoint inPoint);
void DisarmAllFaults();

// Called by each fault site before its call: 0 lets the call run, else the (positive) errno it
// fails with.
// inPath names what the call was about (may be null), for the observer.
int TakeFault(FaultPoint inPoint, const char* inPath);

// Told of every fault that fires (on the thread of the failing call). Null removes it.
using FaultObserver = void (*)(FaultPoint inPoint, const char* inPath, int inErrno);
void SetFaultObserver(FaultObserver inObserver);

// The name of a point ("rename", "mkdir", "create", "data", "chmod", "remove", "spawn", "read",
// "thread", "stat", "sync", "watch", "xattr") and back (Count when unknown).
const char* FaultPointName(FaultPoint inPoint);
FaultPoint FaultPointFromName(const char* inName);

// The steps of the tree walks (copy, delete, unlock) at which a test may change the tree between
// the walk's check of an item and its use of it. The hook gets the step and the full path of the
// item; it runs on the walking thread. Null (the default) removes it; unset, a step costs one
// atomic load.
enum class WalkStep
{
	CopyItem,	  // the copy examined a source item and is about to open or read it
	CreateTarget, // the copy found its target missing and is about to create it
	DeleteItem,	  // a delete examined an entry and is about to enter, unlock or remove it
};
using WalkHook = void (*)(WalkStep inStep, const char* inPath);
void SetWalkHook(WalkHook inHook);
void CallWalkHook(WalkStep inStep, const char* inPath);

// The moments at which a synchronisation object or a watch thread has let another thread go on,
// so that a test may hold the releasing thread there while the other one frees the object. The
// hook gets the step and the object concerned (for comparison only: the object may be gone once
// the hook returns); it runs on the releasing thread. Null (the default) removes it; unset, a
// step costs one atomic load.
enum class RaceStep
{
	EventSet,			 // an event's Unlock has set the flag and woken the waiters
	ConditionBroadcast,	 // a condition's Broadcast has set the event its waiters wait on
	WatchEnded,			 // a folder watch's thread has told its owner that it ended
	ChangeChecked,		 // a change message has found its watch still running, before it delivers
	LogSizeLooked,		 // a log writer has looked at its file's size and is about to write what fits
	LogLockWaits,		 // a log writer found its file's append lock held by another and waits for it
};
using RaceHook = void (*)(RaceStep inStep, const void* inObject);
void SetRaceHook(RaceHook inHook);
void CallRaceHook(RaceStep inStep, const void* inObject);

// The read and write calls of file transfers (ReadFullyAt, WriteFullyAt, WriteFully). The most
// bytes that one call may move, so that a test sees a transfer go on after short counts as the
// system gives them (one call moves at most 2 GiB - 4 KiB on Linux); 0, the default, leaves each
// call the whole rest. Atomics only: a forked child may transfer while another thread sets them.
void SetTransferCallLimit(size_t inMost);
size_t GetTransferCallLimit();
// Makes the next such call fail once with EINTR, as a signal does, to see it repeated; true, and
// the mark gone, for the call that takes it.
void InterruptNextTransferCall();
bool TakeTransferInterrupt();

}  // namespace plim
