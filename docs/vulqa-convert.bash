# bash completion for vulqa-convert: its options, and files by the endings it
# takes (the input's, then the output's).
_vulqa_convert() {
  local cur prev words cword
  _init_completion || return

  case $prev in
    --fit)
      COMPREPLY=($(compgen -W 'contain cover' -- "$cur"))
      return ;;
    --size)
      COMPREPLY=($(compgen -W '640x480 1280x960 320x200 320x240' -- "$cur"))
      return ;;
    --seconds | --at)
      return ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--fit --dither --seconds --at --size --force --help --version' -- "$cur"))
    return
  fi

  # How many file names stand before this word: the first is IN, the second OUT.
  local i files=0
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --fit | --seconds | --at | --size) ((i++)) ;;
      -*) ;;
      *) ((files++)) ;;
    esac
  done
  if ((files == 0)); then
    _filedir '@(v|png|jpg|jpeg|jpe)'
  elif ((files == 1)); then
    _filedir '@(v|png|gif|webp|mp4)'
  fi
}
complete -F _vulqa_convert vulqa-convert
