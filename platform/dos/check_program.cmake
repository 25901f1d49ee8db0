# Fails when a DOS program holds an instruction that its processor, an
# 80386 without a coprocessor, does not have: the 486's bswap, cmpxchg,
# xadd, invd, wbinvd and invlpg, the Pentium's cpuid, rdtsc, rdmsr, wrmsr,
# cmpxchg8b and cmov, and any x87 instruction (the f... mnemonics, fwait).
# Reads the 16-bit disassembly of every code section of ELF.
execute_process(COMMAND ${OBJDUMP} -d -M i8086 ${ELF}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${ELF}")
endif()
string(REGEX MATCHALL "\n[ ]*[0-9a-f]+:\t[^\n]*" lines "${listing}")
set(bad "")
foreach(line ${lines})
  # address: bytes \t mnemonic operands
  if(line MATCHES ":\t[0-9a-f ]+\t(rep[a-z]* |lock |data32 |addr32 |[a-z]s )*([a-z0-9]+)")
    set(m ${CMAKE_MATCH_2})
    if(m MATCHES "^(bswap|cmpxchg|cmpxchg8b|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdmsr|wrmsr|rsm|cmov[a-z]*|f[a-z0-9]*|wait)$")
      string(STRIP "${line}" line)
      string(APPEND bad "\n  ${line}")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${ELF}: instructions a 386 without coprocessor does not have:${bad}")
endif()
