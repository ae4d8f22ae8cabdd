# The demo with the user's own file (bash tests/demo FILE), sourced by
# tests/demo: what a queue with the Morvane driver would send for it, before
# any cable. A PDF or a UTF-8 text goes through the driver's filter first,
# as cupsd would run it with the driver's PPD (its defaults, or the -o
# options given), and the tool sends the filter's text; any other file (or
# one given with --raw) is sent as it is, as `lp -o raw` would. At the end,
# the printer's recording is shown as text, in the terminal's UTF-8.
#
# Uses the demo's step, fail, $build and $run; sets demo_sample (the file
# the tool sends) and demo_echo (the emulated printer's reply).

# pdf, text (valid UTF-8, no NUL byte) or raw.
demo_file_kind() {
  local file=$1
  if [[ $(head -c 5 -- "$file") == %PDF- ]]; then
    echo pdf
  elif iconv -f UTF-8 -t UTF-8 -- "$file" >/dev/null 2>&1 && cmp -s <(tr -d '\000' <"$file") "$file"; then
    echo text
  else
    echo raw
  fi
}

# The code page the printer gets, as iconv names it: the Codepage option
# given, else the PPD's default.
demo_file_codepage() {
  local ppd=$1 options=$2 page
  page=$(sed -n 's/.*\bCodepage=\([^ ]*\).*/\1/p' <<<"$options")
  [[ -n $page ]] || page=$(sed -n 's/^\*DefaultCodepage: *\([^ ]*\).*/\1/p' "$ppd")
  case $page in
    UTF8) echo UTF-8 ;;
    Latin1) echo ISO-8859-1 ;;
    *) echo "${page:-CP850}" ;;
  esac
}

demo_file_prepare() {
  local file=$1 options=$2 raw=$3 kind filter ppd=$build/driver/ppd/morvane.ppd
  [[ -f $file && -r $file ]] || fail "$file não é um arquivo que se possa ler"
  kind=$(demo_file_kind "$file")
  [[ $raw == yes ]] && kind=raw
  # The printer answers each byte with a '.': the file's own bytes echoed
  # to the terminal would be in the printer's code page (or binary), and an
  # echoed XOFF would hold the line.
  demo_echo=0x2E
  demo_codepage=
  case $kind in
    raw)
      step "O arquivo $file vai como está (como lp -o raw)"
      demo_sample=$file
      return
      ;;
    pdf) filter=$build/driver/filter/kestrup-pdftomorvane ;;
    text) filter=$build/driver/filter/kestrup-texttomorvane ;;
  esac
  [[ -x $filter && -r $ppd ]] || fail "o driver não foi compilado ($filter, $ppd)"
  demo_codepage=$(demo_file_codepage "$ppd" "$options")
  local what="um PDF"
  [[ $kind == text ]] && what="um texto UTF-8"
  step "Convertendo $file ($what) pelo driver da Morvane${options:+ ($options)}"
  demo_sample=$run/para-a-impressora.txt
  # filter(7): job, user, title, copies, options, file; the PPD in $PPD.
  if ! PPD=$ppd "$filter" 1 "${USER:-demo}" "$(basename -- "$file")" 1 "$options" "$file" \
      >"$demo_sample" 2>"$run/driver.log"; then
    sed -n 's/^ERROR: /    /p' "$run/driver.log" >&2
    fail "o driver recusou $file (mensagens em $run/driver.log)"
  fi
  echo "    $(stat -c %s "$demo_sample") bytes para a impressora, em $demo_codepage: $demo_sample"
}

# What the printer recorded, as text, and its EOTs.
demo_file_show_received() {
  local record=$1 eots own lines
  [[ -r $record ]] || return 0
  eots=$(tr -cd '\004' <"$record" | wc -c)
  # A raw file may hold EOTs of its own; the driver's text never does.
  own=$(tr -cd '\004' <"$demo_sample" | wc -c)
  if [[ $eots == $((own + 1)) && $(tail -c 1 "$record" | od -An -tx1 | tr -d ' ') == 04 ]]; then
    if ((own == 0)); then
      echo "    Um único EOT, no fim."
    else
      echo "    Um único EOT do envio, no fim (e os $own que o próprio arquivo contém)."
    fi
  else
    echo "    EOTs recebidos: $eots (deveria ser $((own + 1)): o do fim e os $own do arquivo)."
  fi
  echo "    Texto recebido${demo_codepage:+ (em $demo_codepage, mostrado em UTF-8)}:"
  lines=$(head -c -1 "$record" | { if [[ -n $demo_codepage ]]; then iconv -f "$demo_codepage" -t UTF-8; else cat -v; fi; } |
    tr '\f' '\n' | sed 's/\r$//; s/^/    | /' | head -n 200)
  printf '%s\n' "$lines"
}
