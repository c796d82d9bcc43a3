# Sourced by the shell tests that look at what a launcher started.

# Every process below $1, each before its own children.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# The first process below $1 whose command name is $2 (as /proc/<pid>/comm gives it); nothing
# when there is none.
descendant_named() {
  local p
  descendants "$1" | while read -r p; do
    if [ "$(cat /proc/"$p"/comm 2>/dev/null)" = "$2" ]; then echo "$p"; fi
  done | head -n 1
}
