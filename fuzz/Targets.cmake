# The fuzz targets, one source file each (fuzz/<target>.cpp), and what each links beyond the
# toolbox; shared by the fuzzer build (fuzz/CMakeLists.txt) and the replay (Replay.cmake).
set(PLIM_FUZZ_TARGETS
  fuzz_bag_stream fuzz_packed_dictionary fuzz_text_converters fuzz_base64 fuzz_time_texts
  fuzz_decimal fuzz_value_kinds fuzz_plist fuzz_escapes_formats
  fuzz_json_text fuzz_json_bag fuzz_json_binary fuzz_json_references fuzz_xml_bag fuzz_xliff
  fuzz_type_declarations fuzz_urls fuzz_paths fuzz_command_line fuzz_named_file_systems
  fuzz_client_info fuzz_like_comparison)
# The updater's client customisation reads the client-information file.
set(PLIM_FUZZ_LINK_fuzz_client_info PlimUpdater)
