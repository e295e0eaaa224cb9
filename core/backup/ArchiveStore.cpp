// Preparing the archive store and backing up one database into it.
#include "VynSrv.h"

bool TVynServ::CheckDirs()
{
    AddLog("Archive store not available in this build");
    return false;
}

bool TVynServ::BackupBase(const std::string&, const std::string&, const std::string&) { return false; }
