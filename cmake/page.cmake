# The page embedded in the desktop module: web/ is built with npm (Vite), then every file of
# its dist/ is compressed into a generated C++ table by tools/embed_assets.
set(VELMORA_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(VELMORA_PAGE_STAMPS ${PROJECT_BINARY_DIR}/page)
set(VELMORA_PAGE_SOURCE ${PROJECT_BINARY_DIR}/generated/page_assets.cpp)

set(VELMORA_PAGE_DIST ${VELMORA_WEB_DIR}/dist CACHE INTERNAL "the embedded page's files")
file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
     ${VELMORA_WEB_DIR}/src/* ${VELMORA_WEB_DIR}/public/*)
file(GLOB page_config CONFIGURE_DEPENDS
     ${VELMORA_WEB_DIR}/index.html ${VELMORA_WEB_DIR}/*.json ${VELMORA_WEB_DIR}/*.ts
     ${VELMORA_WEB_DIR}/*.js ${VELMORA_WEB_DIR}/*.mjs)
list(APPEND page_inputs ${page_config})
# npm ci only when the lock file changed (scripts/npm_ci.sh keeps its own stamp too).
add_custom_command(
  OUTPUT ${VELMORA_PAGE_STAMPS}/npm_ci.stamp
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/npm_ci.sh ${VELMORA_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VELMORA_PAGE_STAMPS}/npm_ci.stamp
  DEPENDS ${VELMORA_WEB_DIR}/package-lock.json ${VELMORA_WEB_DIR}/package.json
  COMMENT "Installing the page's npm packages"
  VERBATIM)
add_custom_command(
  OUTPUT ${VELMORA_PAGE_STAMPS}/build.stamp
  COMMAND npm run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${VELMORA_PAGE_STAMPS}/build.stamp
  WORKING_DIRECTORY ${VELMORA_WEB_DIR}
  DEPENDS ${VELMORA_PAGE_STAMPS}/npm_ci.stamp ${page_inputs}
  COMMENT "Building the page"
  VERBATIM)
set(page_built ${VELMORA_PAGE_STAMPS}/build.stamp)

add_custom_command(
  OUTPUT ${VELMORA_PAGE_SOURCE}
  COMMAND embed_assets ${VELMORA_PAGE_DIST} ${VELMORA_PAGE_SOURCE}
  DEPENDS embed_assets ${page_built}
  COMMENT "Embedding the page"
  VERBATIM)
