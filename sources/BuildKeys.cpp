/*
 * Defines the key strings that BuildKeys.h declares, so that the whole program shares one copy of
 * each. The include is needed even though no types come from it: a namespace-scope const pointer
 * is local to its file unless an extern declaration comes first, and other files would fail to
 * link.
 */
#include "BuildKeys.h"

const char* const BABuildInfoName = "BuildName";
const char* const BABuildInfoVersion = "BuildInfoVersion";
const char* const BABuildInfoCopyright = "BuildCopyright";
const char* const BABuildInfoComment = "BuildComment";
const char* const BABuildInfoCompanyName = "BuildCompanyName";
const char* const BABuildInfoLegalTRADEMARKS = "BuildLegalTRADEMARKS";
const char* const BABuildInfoPrivateBuild = "BuildPrivateBuild";
const char* const BABuildInfoSpecialBuild = "BuildSpecialBuild";
const char* const BABuildInfoInternalName = "BuildInternalName";
const char* const BABuildInfoFileDescription = "BuildFileDescription";
const char* const BABuildUserIconPath = "BuildUserIconPath";
const char* const BABuildIconName = "Icon";
const char* const BABuildIconFolder = "IconFolder";
const char* const BABuildServerPlatform = "ServerPlatform";
const char* const BABuildInfoIPAdress = "BuildIPAdress";
const char* const BABuildInfoIPPort = "BuildIPPort";
const char* const BABuildInfoPublishName = "PublishName";
