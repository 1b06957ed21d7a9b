# The program's page with the driver script loaded after its own.
#   cmake -DIN=index.html -DOUT=e2e.html -P with_driver.cmake
file(READ ${IN} page)
string(REPLACE "</body>" "<script src=\"e2e-driver.js\"></script>\n</body>" page "${page}")
file(WRITE ${OUT} "${page}")
