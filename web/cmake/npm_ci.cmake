# Installs the page's npm packages exactly as package-lock.json pins them, but
# only when node_modules is missing or older than the lock file. Several build
# folders may build the page at once: a lock makes them take turns, and each
# checks again once it holds the lock, so only the first one installs.
#
# Called as: cmake -DWEB=<web folder> -DNPM=<npm> -P npm_ci.cmake
set(stamp ${WEB}/node_modules/.package-lock.json)
file(LOCK ${WEB}/.npm-ci.lock GUARD PROCESS TIMEOUT 900)
if(NOT EXISTS ${stamp} OR ${WEB}/package-lock.json IS_NEWER_THAN ${stamp})
  execute_process(
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WEB}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB}")
  endif()
  # npm writes its record of the tree before it finishes; mark the tree as
  # newer than the lock file so the next build does not install again.
  file(TOUCH ${stamp})
endif()
