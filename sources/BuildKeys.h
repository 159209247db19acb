#pragma once
// The build keys: the property names of the client-information file and of the build
// information of an application, shared by the client customisation and the build record.

extern const char* const BABuildInfoName;
extern const char* const BABuildInfoVersion;
extern const char* const BABuildInfoCopyright;
extern const char* const BABuildInfoComment;
extern const char* const BABuildInfoCompanyName;
extern const char* const BABuildInfoLegalTRADEMARKS;
extern const char* const BABuildInfoPrivateBuild;
extern const char* const BABuildInfoSpecialBuild;
extern const char* const BABuildInfoInternalName;
extern const char* const BABuildInfoFileDescription;
extern const char* const BABuildUserIconPath;
extern const char* const BABuildIconName;
extern const char* const BABuildIconFolder;
extern const char* const BABuildServerPlatform;
extern const char* const BABuildInfoIPAdress;
extern const char* const BABuildInfoIPPort;
extern const char* const BABuildInfoPublishName;
