#pragma once
// Makes the special files a folder can hold, for the tests of what copies do with them: a fifo, a
// socket (bound, then its listener closed) and, where the process may make one, a character
// device (that of /dev/null).

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace plim::test
{

// Makes inFolder + "/pipe", "/socket" and "/null" (the device, as root); returns the paths made.
inline std::vector<std::string> MakeSpecialFiles(const std::string& inFolder)
{
	std::vector<std::string> made;
	const std::string pipe = inFolder + "/pipe";
	if (::mkfifo(pipe.c_str(), 0600) == 0)
		made.push_back(pipe);
	const std::string socketPath = inFolder + "/socket";
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listener >= 0 && socketPath.size() < sizeof(address.sun_path))
	{
		std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
		if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
			made.push_back(socketPath);
	}
	if (listener >= 0)
		::close(listener);
	const std::string device = inFolder + "/null";
	if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
		made.push_back(device);
	return made;
}

}  // namespace plim::test
