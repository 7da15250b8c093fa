#!/usr/bin/env bash
# Renders the country flags of the flag-icons package into the 64 px wide WebP images under
# assets/country/ (committed; run again only when the package or the list changes). Square flags
# come from the package's 1x1 set, the others from its 4x3 set; the default flag is our own.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
codes=(AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY
  BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR
  GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP
  KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT
  MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW
  SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG
  US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW)
square=" AQ EH GF GS GY MO PM SH TF WF "
out=assets/country
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -f "$out"/*.webp
render() { # render <svg> <width> <height> <name>
  rsvg-convert -w "$2" -h "$3" "$1" -o "$tmp/$4.png"
  convert "$tmp/$4.png" -define webp:lossless=false -quality 90 "$out/$4.webp"
}
for code in "${codes[@]}"; do
  lower=${code,,}
  if [[ $square == *" $code "* ]]; then
    render "node_modules/flag-icons/flags/1x1/$lower.svg" 64 64 "$code"
  else
    render "node_modules/flag-icons/flags/4x3/$lower.svg" 64 48 "$code"
  fi
done
render assets/default_flag.svg 64 64 default_flag
