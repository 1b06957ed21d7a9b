# Files embedded into the program at build time. Each becomes a .incbin blob in
# read-only data, followed by a NUL that its view does not count (so that its
# text can be handed to C APIs as it is), with a size the assembler works out.
#
# vesk_embed(PREFIX PATH OUT_VIEW) appends one file to the caller's `blobs`
# (assembler lines for one asm() statement), `decls` (the symbols' declarations)
# and `depends` (the paths, for OBJECT_DEPENDS), counting in the caller's
# `count`, and sets OUT_VIEW to the std::string_view expression of its bytes.
# Symbols are PREFIX_1, PREFIX_2, ...; a prefix must be unique in the program.
function(vesk_embed prefix path out_view)
  math(EXPR n "${count} + 1")
  set(count ${n} PARENT_SCOPE)
  set(sym ${prefix}_${n})
  string(APPEND blobs "  \".balign 16\\n${sym}:\\n\"\n"
                      "  \".incbin \\\"${path}\\\"\\n${sym}_end:\\n.byte 0\\n\"\n"
                      "  \".balign 8\\n${sym}_size: .quad ${sym}_end - ${sym}\\n\"\n")
  string(APPEND decls "extern \"C\" const char ${sym}[];\nextern \"C\" const std::uint64_t ${sym}_size;\n")
  set(blobs ${blobs} PARENT_SCOPE)
  set(decls ${decls} PARENT_SCOPE)
  set(depends ${depends} ${path} PARENT_SCOPE)
  set(${out_view} "std::string_view(${sym}, ${sym}_size)" PARENT_SCOPE)
endfunction()
