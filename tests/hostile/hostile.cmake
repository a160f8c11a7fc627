# Hostile inputs to tiprex-cli, one row each: what is set up in a fresh folder, the
# command, the message or output expected, and exactly which files are left afterwards.
# A refused command must leave every file as it was and no temporary file behind.
#
# hostile_case(NAME [SETUP sh] RUN sh (FAILS regex | OK regex) [LEFT a|b] [CHECK sh])
# The shell snippets must not contain ";" (CMake would split them): use && and ||.
set(_hostile_dir ${CMAKE_CURRENT_LIST_DIR})
function(hostile_case name)
  cmake_parse_arguments(PARSE_ARGV 1 H "" "SETUP;RUN;FAILS;OK;LEFT;CHECK" "")
  set(args -DCLI=$<TARGET_FILE:tiprex-cli> -DDATA=${TIPREX_TEST_DATA}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/hostile/${name} "-DSETUP=${H_SETUP}" "-DRUN=${H_RUN}"
      "-DLEFT=${H_LEFT}" "-DCHECK=${H_CHECK}")
  if(DEFINED H_FAILS)
    list(APPEND args "-DFAILS=${H_FAILS}")
  else()
    list(APPEND args "-DOK=${H_OK}")
  endif()
  cli_test(hostile.${name} LABEL hostile COMMAND ${CMAKE_COMMAND} ${args} -P ${_hostile_dir}/run_case.cmake
    PROPERTIES TIMEOUT 180)
endfunction()

set(_ch3 "cp \"$DATA/ch3_probe1.bld\"")

# ---- Outputs that are not plain files, or not ours to replace --------------------------
hostile_case(out_fifo SETUP "mkfifo out.bld"
  RUN "$CLI simulate -o out.bld --revolutions 10"
  FAILS "^tiprex-cli: файл «out.bld» не сохранён: это канал \\(FIFO\\)" LEFT "out.bld" CHECK "test -p out.bld")
hostile_case(out_folder SETUP "mkdir out.bld"
  RUN "$CLI convert \"$DATA/ch3_probe1.bld\" out.bld"
  FAILS "^tiprex-cli: файл «out.bld» не сохранён: это папка" LEFT "out.bld" CHECK "test -d out.bld")
hostile_case(out_device
  RUN "$CLI join \"$DATA/ch3_probe1.bld\" \"$DATA/ch3_probe1.bld\" --tacho 1 -o /dev/null"
  FAILS "^tiprex-cli: файл «/dev/null» не сохранён: это устройство" LEFT "" CHECK "test -c /dev/null")
hostile_case(out_symlink_to_fifo SETUP "mkfifo pipe && ln -s pipe out.bld"
  RUN "$CLI simulate -o out.bld --revolutions 10"
  FAILS "не сохранён: это канал \\(FIFO\\)" LEFT "out.bld|pipe" CHECK "test -p pipe && test -L out.bld")
hostile_case(out_read_only SETUP "${_ch3} out.bld && chmod 444 out.bld"
  RUN "$CLI convert \"$DATA/ch6_3probes.bld\" out.bld"
  FAILS "^tiprex-cli: файл «out.bld» не сохранён: файл защищён от записи" LEFT "out.bld"
  CHECK "cmp out.bld \"$DATA/ch3_probe1.bld\" && test $(stat -c %a out.bld) = 444")

# ---- Saving through links, keeping modes, long names ------------------------------------
hostile_case(out_symlink SETUP "mkdir real && ${_ch3} real/r.bld && ln -s real/r.bld link.bld"
  RUN "$CLI convert \"$DATA/ch6_3probes.bld\" link.bld" OK "link.bld: 11373 меток" LEFT "link.bld|real"
  CHECK "test -L link.bld && cmp real/r.bld \"$DATA/ch6_3probes.bld\" && test \"$(ls -A real)\" = r.bld")
hostile_case(out_keeps_mode SETUP "${_ch3} out.bld && chmod 600 out.bld"
  RUN "$CLI convert \"$DATA/ch6_3probes.bld\" out.bld" OK "out.bld: 11373 меток" LEFT "out.bld"
  CHECK "cmp out.bld \"$DATA/ch6_3probes.bld\" && test $(stat -c %a out.bld) = 600")
string(REPEAT "n" 251 _long)
hostile_case(out_name_255_bytes
  RUN "$CLI simulate -o ${_long}.bld --revolutions 20 && $CLI convert ${_long}.bld ${_long}.bld"
  OK "${_long}.bld: [0-9]+ меток" LEFT "${_long}.bld")

# ---- A save cut short by a signal leaves the old file and nothing else -----------------
foreach(sig INT TERM HUP)
  hostile_case(signal_${sig}_mid_save SETUP "${_ch3} out.bld"
    RUN "timeout -s ${sig} 1 $CLI simulate -o out.bld --marks 100000000 || echo exit=$?"
    OK "exit=124" LEFT "out.bld" CHECK "cmp out.bld \"$DATA/ch3_probe1.bld\"")
endforeach()

# ---- Every writer follows the name: ".bldx" is written compressed ----------------------
hostile_case(simulate_bldx
  RUN "$CLI simulate -o s.bldx --revolutions 50 && $CLI simulate -o s.bld --revolutions 50 && $CLI info --json s.bldx"
  OK "\"marks\":2450," LEFT "s.bld|s.bldx"
  CHECK "! cmp -s s.bld s.bldx && $CLI convert s.bldx back.bld && cmp back.bld s.bld")
hostile_case(join_bldx
  RUN "$CLI join \"$DATA/ch3_probe1.bld\" \"$DATA/ch3_probe1.bld\" --tacho 1 -o j.bldx && $CLI info --json j.bldx"
  OK "\"marks\":3162" LEFT "j.bldx")

# ---- Numbers out of range are refused, not replaced by a default or wrapped ------------
foreach(row "marks_0|--marks 0|--marks: expected a whole number 1..268435456, got '0'"
            "resonance_negative|--resonance-rpm -1|--resonance-rpm: значение -1 вне пределов 60..100000"
            "seed_negative|--seed -1|--seed: expected a whole number 0..18446744073709551615, got '-1'"
            "start_ticks_negative|--start-ticks -1|--start-ticks: expected a whole number 0..4294967295, got '-1'"
            "start_ticks_2_32|--start-ticks 4294967296|--start-ticks: expected a whole number 0..4294967295"
            "revolutions_0|--revolutions 0|--revolutions: expected a whole number 1.."
            "revolutions_negative|--revolutions -3|--revolutions: expected a whole number 1.."
            "analog_fraction|--analog 2.5|--analog: expected a whole number 0..65535"
            "blades_1|--blades 1|--blades: Value 1 not in range 2 to 256"
            "inversions_2|--inversions 2|--inversions: значение 2 вне пределов 0..1")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 option)
  list(GET row 2 message)
  hostile_case(simulate_${name} RUN "$CLI simulate -o out.bld ${option}" FAILS "^${message}" LEFT "")
endforeach()

# ---- Inputs that would be misread: partial marks, passports judged by name or length ------
# A recording ending in a partial mark: the stray bytes are named and dropped, and a join
# appends after the last whole mark (3162 = 2 x 1581 marks, nothing misaligned).
hostile_case(partial_tail_join SETUP "${_ch3} a.bld && printf abc >> a.bld"
  RUN "$CLI join a.bld \"$DATA/ch3_probe1.bld\" --tacho 1 -o j.bld 2>&1 && $CLI info --json j.bld"
  OK "неполная отметка в конце файла пропущена: 3 лишних байта.*\"marks\":3162," LEFT "a.bld|j.bld"
  CHECK "test $(( $(stat -c %s j.bld) - 96 )) -eq $(( 6 * 3162 ))")
# B's passport is found by its content, whatever its name says; a compressed B is decoded.
hostile_case(join_upper_case_passport SETUP "${_ch3} B.BLD"
  RUN "$CLI join \"$DATA/ch3_probe1.bld\" B.BLD --tacho 1 -o j.bld" OK "j.bld: 3162 отметок" LEFT "B.BLD|j.bld")
hostile_case(join_compressed_b SETUP "$CLI convert \"$DATA/ch3_probe1.bld\" b.bldx"
  RUN "$CLI join \"$DATA/ch3_probe1.bld\" b.bldx --tacho 1 -o j.bld" OK "j.bld: 3162 отметок" LEFT "b.bldx|j.bld")
# A passport length field that does not end on the "DATA" trailer is followed (the marks
# start where it says, as the file says), with a warning that tells the user.
foreach(row "97|141" "95|137")
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 len)
  list(GET f 1 octal)
  hostile_case(passport_length_${len}
    SETUP "${_ch3} p.bld && printf '\\${octal}\\000\\000\\000' | dd of=p.bld bs=1 seek=6 conv=notrunc 2>/dev/null"
    RUN "$CLI info --json p.bld 2>&1 >/dev/null"
    OK "^предупреждение: файл «p.bld»: паспорт: перед первой отметкой нет окончания «DATA»[^;]*; отметки читаются с байта ${len}, как указывает поле «длина паспорта»"
    LEFT "p.bld")
endforeach()

# ---- Inputs that would hang: anything but a regular file is refused before it is opened ---
foreach(cmd "info f.bld" "convert f.bld o.bld" "edit f.bld -o o.bld flush" "join f.bld f.bld -o o.bld")
  string(REGEX MATCH "^[a-z]+" _name "${cmd}")
  hostile_case(fifo_input_${_name} SETUP "mkfifo f.bld"
    RUN "timeout 10 $CLI ${cmd}" FAILS "«f.bld» не является файлом: это канал \\(FIFO\\)" LEFT "f.bld")
endforeach()

# ---- Compressed files: sizes checked before reading, damage named with its place ---------
hostile_case(bldx_oversized SETUP "truncate -s 3G big.bldx"
  RUN "$CLI info big.bldx" FAILS "файл «big.bldx» \\(3221225472 байт\\) больше предельной сжатой записи" LEFT "big.bldx")
hostile_case(bldx_cut SETUP "$CLI convert \"$DATA/ch3_probe1.bld\" c.bldx && head -c 2000 c.bldx > cut.bldx"
  RUN "$CLI convert cut.bldx o.bld"
  FAILS "^tiprex-cli: распаковка не состоялась: файл «cut.bldx», блок 1 \\(байт 96\\): " LEFT "c.bldx|cut.bldx")

# ---- Edit steps: refused before anything runs, or failing, write nothing ------------------
foreach(row
    "truncate_min_above_max|truncate:5:2|шаг «truncate:5:2»: начало 5 больше конца 2"
    "truncate_out_of_range|truncate:1e300:1e301|шаг «truncate:1e300:1e301»: начало 1e300 вне пределов записи"
    "flush_without_tacho|flush|шаг «flush»: В записи нет ни одной отметки тахоканала 5: хвосты не удалены"
    # Steps that work on revolutions are refused as the tails are, not reported done.
    "tacho1_without_tacho|tacho1|шаг «tacho1»: в канале тахо 5 меньше двух отметок, нет ни одного оборота"
    "tacho4_without_tacho|tacho4|шаг «tacho4»: в канале тахо 5 меньше двух отметок, нет ни одного оборота"
    "region_move33_without_tacho|region-move33:2:0:100|шаг «region-move33:2:0:100»: в канале тахо 5 меньше двух отметок")
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 name)
  list(GET f 1 step)
  list(GET f 2 message)
  set(_tacho 1)
  if(name MATCHES "_without_tacho$")
    set(_tacho 5)
  endif()
  hostile_case(edit_${name} SETUP "${_ch3} out.bld"
    RUN "$CLI edit \"$DATA/ch3_probe1.bld\" -o out.bld --tacho ${_tacho} ${step}"
    FAILS "${message}" LEFT "out.bld" CHECK "cmp out.bld \"$DATA/ch3_probe1.bld\"")
endforeach()

# ---- Analog samples are sample data, not times ----------------------------------------
# Samples at 10 kHz follow nearly every tacho mark; the recording is still absolute: its
# marks have positions (none outside the histogram) and gates process it.
hostile_case(analog_samples_not_relative
  SETUP "$CLI simulate -o a.bld --revolutions 300 --analog 10000 >/dev/null && $CLI gates write g.gts 2:1:1:0:1"
  RUN "$CLI stats a.bld 2 --tacho 1 && $CLI gates process a.bld g.gts -o p.bld --tacho 1"
  OK "\"count\":[1-9][0-9]*,.*\"overruns\":0,.*\"moved\":\\[[0-9]+\\]" LEFT "a.bld|g.gts|p.bld")

# ---- export-orvo appends only to a USML file by its extension and its title -------------
# (a recording with analog samples: without them the export is refused first)
set(_analog "$CLI simulate -o an.bld --seed 3 --analog 2000 --marks 3000 >/dev/null")
hostile_case(orvo_usml_in_recording_name SETUP "${_analog} && ${_ch3} run.usml.bld"
  RUN "$CLI export-orvo an.bld run.usml.bld"
  FAILS "файл «run.usml.bld» уже существует и не является описанием .orvo или файлом .usm" LEFT "an.bld|run.usml.bld"
  CHECK "cmp run.usml.bld \"$DATA/ch3_probe1.bld\"")
hostile_case(orvo_usm_in_folder_name SETUP "${_analog} && mkdir p.usm.d && ${_ch3} p.usm.d/rec.bld"
  RUN "$CLI export-orvo an.bld p.usm.d/rec.bld"
  FAILS "файл «p.usm.d/rec.bld» уже существует и не является описанием .orvo или файлом .usm" LEFT "an.bld|p.usm.d"
  CHECK "cmp p.usm.d/rec.bld \"$DATA/ch3_probe1.bld\" && test \"$(ls -A p.usm.d)\" = rec.bld")
hostile_case(orvo_usm_without_title SETUP "${_analog} && ${_ch3} x.USM"
  RUN "$CLI export-orvo an.bld x.USM"
  FAILS "файл «x.USM» не является файлом USML: он не начинается с заголовка «USML»" LEFT "an.bld|x.USM"
  CHECK "cmp x.USM \"$DATA/ch3_probe1.bld\"")

# ---- An Orvo set is replaced whole or not at all ---------------------------------------
# A set of recording B exists (kept as "old" for comparison); exporting recording A over
# it fails at the description or at a data file: the old set stays whole.
set(_orvo_old "$CLI simulate -o b.bld --seed 5 --analog 2000 --marks 3000 >/dev/null && $CLI simulate -o a.bld --seed 6 --analog 4000 --marks 3000 >/dev/null && $CLI export-orvo b.bld set >/dev/null && cp -r set old")
hostile_case(orvo_read_only_description SETUP "${_orvo_old} && chmod 444 set/set.orvo"
  RUN "$CLI export-orvo a.bld set" FAILS "файл «set/set.orvo» не сохранён: файл защищён от записи"
  LEFT "a.bld|b.bld|old|set" CHECK "diff -r old set")
hostile_case(orvo_fifo_data_file SETUP "${_orvo_old} && rm set/Тахоканал.dat && mkfifo set/Тахоканал.dat"
  RUN "timeout 20 $CLI export-orvo a.bld set" FAILS "файл «set/Тахоканал.dat» не сохранён: это канал \\(FIFO\\)"
  LEFT "a.bld|b.bld|old|set"
  CHECK "cmp old/set.orvo set/set.orvo && cmp \"old/Аналоговый вход.dat\" \"set/Аналоговый вход.dat\" && test -p set/Тахоканал.dat")
# The description's name (the folder's own name + ".orvo") is too long for a folder
# entry: nothing is left, not even the folder made for the set.
string(REPEAT "d" 251 _long_folder)
hostile_case(orvo_folder_name_too_long SETUP "${_analog}"
  RUN "$CLI export-orvo an.bld ${_long_folder}" FAILS "не удалось заменить файл «${_long_folder}/${_long_folder}.orvo»"
  LEFT "an.bld")

# ---- Two appends to one .usm at once: both are kept ------------------------------------
hostile_case(usml_two_appends_at_once
  SETUP "cp \"${_hostile_dir}/../../fuzz/corpus/fuzz_usml/two_channels.usm\" d.usm && $CLI simulate -o an.bld --seed 3 --analog 2000 --marks 3000 >/dev/null"
  RUN "$CLI export-orvo an.bld d.usm > 1.json & $CLI export-orvo an.bld d.usm > 2.json && wait && od -An -tu2 -j28 -N2 d.usm"
  OK "^ *6\n" LEFT "1.json|2.json|an.bld|d.usm" CHECK "test $(stat -c %s d.usm) -eq $(( 160 + 4 * 58 + 4 * (1880 + 2) ))")

# ---- Gate files: one larger than any gate list is refused before it is read -------------
hostile_case(gates_show_oversized SETUP "truncate -s 20M big.gts"
  RUN "$CLI gates show big.gts"
  FAILS "файл ворот «big.gts» \\(20971520 байт\\) больше любого списка ворот: допустимо не более 1048576 ворот"
  LEFT "big.gts")

# ---- Floating-point options: finite, in range, a single-precision circle ---------------
foreach(row "stats_diameter_1e39|stats \"$DATA/ch3_probe1.bld\" 2 --diameter 1e39|--diameter: значение 1e\\+39 вне пределов 0.001..1000000"
            "stats_diameter_nan|stats \"$DATA/ch3_probe1.bld\" 2 --diameter nan|--diameter: значение nan не является конечным числом"
            "metrology_diameter_inf|metrology \"$DATA/ch3_probe1.bld\" --channels 2 --diameter inf|--diameter: значение inf не является конечным числом"
            "stats_window_nan|stats \"$DATA/ch3_probe1.bld\" 2 --window 0 nan|--window: значение nan не является конечным числом"
            "simulate_resonance_nan|simulate -o out.bld --resonance-rpm nan|--resonance-rpm: значение nan не является конечным числом"
            "simulate_missing_text|simulate -o out.bld --missing x|--missing: «x» не число"
            "gates_lpid_1e39|gates show g.gts --lpid 1e39|--lpid: значение 1e\\+39 вне пределов 0..10000000")
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 name)
  list(GET f 1 command)
  list(GET f 2 message)
  hostile_case(number_${name} RUN "$CLI ${command}" FAILS "${message}" LEFT "")
endforeach()

# ---- A signal with a sample that is no number, or without a passage, fills nothing ------
hostile_case(fill_nan_sample
  SETUP "cp \"$DATA/sensor_ch2.f64\" s.f64 && printf '\\000\\000\\000\\000\\000\\000\\370\\177' | dd of=s.f64 bs=8 seek=100 conv=notrunc 2>/dev/null"
  RUN "$CLI fill s.f64 --kind double --freq 500000 --channel 2 -o out.bld"
  FAILS "^tiprex-cli: отсчёт 100 сигнала не является конечным числом" LEFT "s.f64")
hostile_case(fill_no_passage SETUP "head -c 8000 /dev/zero > z.f64"
  RUN "$CLI fill z.f64 --kind double --freq 500000 --channel 2 -o out.bld"
  FAILS "^tiprex-cli: в сигнале не найдено ни одного прохождения: канал не заполнен" LEFT "z.f64")

# ---- Names that are not UTF-8: printed with replacement characters, the exit true -------
hostile_case(json_non_utf8_folder SETUP "${_analog}"
  RUN "$CLI export-orvo an.bld \"$(printf 'set\\377')\" && mv set?* done"
  OK "^{\"description\":\"set[^\"/]+/set[^\"/]+\\.orvo\",\"layout\":\"orvo\",\"values\":[0-9]+}" LEFT "an.bld|done"
  CHECK "ls done/*.orvo")
hostile_case(json_non_utf8_file SETUP "${_ch3} \"$(printf 'r\\377.bld')\""
  RUN "$CLI info --json r?.bld && mv r?.bld r.bld" OK "\"marks\":1581," LEFT "r.bld")

# ---- A join warns of B's partial last mark as it warns of A's -------------------------
hostile_case(partial_tail_join_second SETUP "${_ch3} b.bld && printf abcd >> b.bld"
  RUN "$CLI join \"$DATA/ch3_probe1.bld\" b.bld --tacho 1 -o j.bld 2>&1"
  OK "предупреждение: файл «b.bld»: неполная отметка в конце файла пропущена: 4 лишних байта" LEFT "b.bld|j.bld"
  CHECK "test $(( $(stat -c %s j.bld) - 96 )) -eq $(( 6 * 3162 ))")
