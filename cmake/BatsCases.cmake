# quine_bats_cases(<file> <bats> <out-var>)
#
# The names of the cases in the bats file <file>, in order, as bats reports
# them: `@test "name" {` or `@test 'name' {`, indented or not. Fails the
# configuration, naming the file, when bats counts another number of cases
# than these, so that no case can be dropped without a word.
function(quine_bats_cases file bats out)
  file(STRINGS ${file} lines REGEX "^[ \t]*@test[ \t]")
  set(names)
  foreach(line IN LISTS lines)
    # One match at a time: a second MATCHES clears what the first found.
    if(line MATCHES "^[ \t]*@test[ \t]+\"([^\"]*)\"[ \t]+{[ \t]*$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*@test[ \t]+'([^']*)'[ \t]+{[ \t]*$")
      list(APPEND names "${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${file}: cannot read the case's name: ${line}\n"
        "Write it as @test \"name\" { or @test 'name' {, on one line.")
    endif()
  endforeach()
  # A CMake list cannot hold a ";" in an element, nor a test name.
  foreach(line IN LISTS lines)
    if(line MATCHES ";")
      message(FATAL_ERROR "${file}: a case's name cannot hold a semicolon: ${line}")
    endif()
  endforeach()
  list(LENGTH names found)
  if(bats)
    execute_process(COMMAND ${bats} --count ${file}
      OUTPUT_VARIABLE counted OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT counted EQUAL found)
      message(FATAL_ERROR "${file}: bats counts ${counted} case(s), but ${found} are named "
        "as @test \"name\" { or @test 'name' {: write every case so")
    endif()
  endif()
  if(found EQUAL 0)
    message(FATAL_ERROR "${file} has no @test case")
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# quine_bats_tagged(<file> <tag> <out-var> [<bats>])
#
# The names of the cases in <file> that carry <tag>: those whose @test line
# comes after a line `# bats test_tags=TAG,...` (bats' own tags, which
# apply to the next case, so that `bats --filter-tags TAG` picks the same).
# Given <bats>, a file with tags fails the configuration where bats counts
# another number of cases with <tag> than these.
function(quine_bats_tagged file tag out)
  file(STRINGS ${file} lines REGEX "^[ \t]*(@test[ \t]|# bats test_tags=)")
  set(names)
  set(tagged OFF)
  set(any_tags OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*# bats test_tags=(.*)$")
      set(any_tags ON)
      string(REPLACE "," ";" tags "${CMAKE_MATCH_1}")
      list(TRANSFORM tags STRIP)
      if(tag IN_LIST tags)
        set(tagged ON)
      endif()
    else()
      # One match at a time, as above.
      if(NOT tagged)
      elseif(line MATCHES "^[ \t]*@test[ \t]+\"([^\"]*)\"")
        list(APPEND names "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^[ \t]*@test[ \t]+'([^']*)'")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
      set(tagged OFF)
    endif()
  endforeach()
  list(LENGTH names found)
  if(any_tags AND ARGC GREATER 3)
    execute_process(COMMAND ${ARGV3} --filter-tags ${tag} --count ${file}
      OUTPUT_VARIABLE counted OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT counted EQUAL found)
      message(FATAL_ERROR "${file}: bats counts ${counted} case(s) tagged ${tag}, but ${found} follow "
        "a line # bats test_tags=...${tag}...: put the line right above the case's @test line")
    endif()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
