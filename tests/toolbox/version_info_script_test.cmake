# Runs the version script on a tree without git and on a fresh repository, and checks the
# record it writes.

function(run_script source_dir output)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source_dir} -DTEMPLATE=${TEMPLATE}
                            -DOUTPUT=${output} -DFIRMWARE_ORIGIN=Fork\ \"A\"
                            -DTARGET_NUMBER=7 -DGIT_EXECUTABLE=${GIT_EXECUTABLE} -P ${SCRIPT}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "version script failed for ${source_dir}")
    endif()
endfunction()

function(expect_line file line)
    file(READ ${file} content)
    string(FIND "${content}" "${line}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${file} lacks '${line}':\n${content}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/plain ${WORK_DIR}/repo)

# The work directory may sit inside some other checkout: that one's state must not show.
run_script(${WORK_DIR}/plain ${WORK_DIR}/plain.cpp)
expect_line(${WORK_DIR}/plain.cpp ".git_hash = \"unknown\",")
expect_line(${WORK_DIR}/plain.cpp ".git_branch = \"unknown\",")
expect_line(${WORK_DIR}/plain.cpp ".version = \"unknown\",")
expect_line(${WORK_DIR}/plain.cpp ".build_is_dirty = false,")
expect_line(${WORK_DIR}/plain.cpp ".git_origin = \"unknown\",")
expect_line(${WORK_DIR}/plain.cpp ".target = 7,")
expect_line(${WORK_DIR}/plain.cpp ".firmware_origin = \"Fork \\\"A\\\"\",")

if(NOT GIT_EXECUTABLE)
    message(STATUS "git not found: repository case skipped")
    return()
endif()

set(repo ${WORK_DIR}/repo)
function(git)
    execute_process(COMMAND ${GIT_EXECUTABLE} -c user.name=Build -c user.email=build@localhost
                            -c init.defaultBranch=main ${ARGN}
                    WORKING_DIRECTORY ${repo} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "git ${ARGN} failed")
    endif()
endfunction()
git(init)
git(remote add origin https://builder:secret@example.com/k40.git)
file(WRITE ${repo}/file.txt "one\n")
git(add file.txt)
git(commit -m first)
git(tag v1.2.3)

run_script(${repo} ${WORK_DIR}/clean.cpp)
execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD WORKING_DIRECTORY ${repo}
                OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
expect_line(${WORK_DIR}/clean.cpp ".git_hash = \"${hash}\",")
expect_line(${WORK_DIR}/clean.cpp ".git_branch = \"main\",")
expect_line(${WORK_DIR}/clean.cpp ".version = \"v1.2.3\",")
expect_line(${WORK_DIR}/clean.cpp ".build_is_dirty = false,")
expect_line(${WORK_DIR}/clean.cpp ".git_origin = \"https://example.com/k40.git\",")

# Untracked files do not make a build dirty; a changed tracked file does.
file(WRITE ${repo}/untracked.txt "x\n")
run_script(${repo} ${WORK_DIR}/untracked.cpp)
expect_line(${WORK_DIR}/untracked.cpp ".build_is_dirty = false,")
file(WRITE ${repo}/file.txt "two\n")
run_script(${repo} ${WORK_DIR}/dirty.cpp)
expect_line(${WORK_DIR}/dirty.cpp ".build_is_dirty = true,")
