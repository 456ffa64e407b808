# Writes the help page for one platform: the blocks between <!-- NAME --> and <!-- /NAME --> of
# the other platform go, the markers of this one go and their text stays. Run as a script:
#   cmake -DINPUT=page.html -DOUTPUT=out.html -DPLATFORM=linux|windows -P HelpPage.cmake
if(PLATFORM STREQUAL "windows")
  set(other linux)
else()
  set(other windows)
endif()
file(READ "${INPUT}" page)
string(REGEX REPLACE "<!-- ${other} -->([^<]|<[^!]|<![^-]|<!-[^-]|<!--[^ ]|<!-- [^/])*<!-- /${other} -->\n?" "" page "${page}")
string(REGEX REPLACE "<!-- /?${PLATFORM} -->\n?" "" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
