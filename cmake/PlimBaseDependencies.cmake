# The system libraries under the toolbox, found through pkg-config as imported targets
# PkgConfig::PlimBase_<NAME>: libplist (property lists), ICU (text), GMP and MPFR (decimals),
# libuuid (UUIDs), xerces-c (XML). Shared by the build and the installed package configuration;
# the prefix keeps the variables and targets apart from a user's own searches for the same
# libraries. The modules not found are listed in PlimBase_MISSING_MODULES.
set(PlimBase_MISSING_MODULES "")
foreach(_plimbase_dependency
    "PLIST=libplist-2.0" "ICU=icu-uc;icu-i18n" "DECIMAL=gmp;mpfr" "UUID=uuid" "XERCES=xerces-c")
  string(REPLACE "=" ";" _plimbase_dependency "${_plimbase_dependency}")
  list(POP_FRONT _plimbase_dependency _plimbase_name)
  pkg_check_modules(PlimBase_${_plimbase_name} QUIET IMPORTED_TARGET ${_plimbase_dependency})
  if(NOT PlimBase_${_plimbase_name}_FOUND)
    list(APPEND PlimBase_MISSING_MODULES ${_plimbase_dependency})
  endif()
endforeach()
# The same modules for the pkg-config file's Requires.
set(PlimBase_PKG_CONFIG_MODULES libplist-2.0 icu-uc icu-i18n gmp mpfr uuid xerces-c)
