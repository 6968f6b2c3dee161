# The embedded asset table (www/ compressed at build time). Placeholder until the generator lands:
# an empty interface target so that everything links against one name.
add_library(kelbo_assets INTERFACE)
