# print_recording_summary <file> [label]: who recorded it (the label, "recorded
# by the server" unless given) and what ffprobe finds in it, one line per
# stream (for the pictures, their size and how many a second arrived) plus
# its length and size. Fails when the file holds no stream. Sourced by
# scripts/run.

# probe_fields <file> <stream selector> <entries>: key=value lines.
probe_fields() {
  ffprobe -v error -select_streams "$2" -show_entries "$3" -of default=nw=1 "$1" 2>/dev/null | head -n 20
}

# picture_rates <seconds of each picture, one a line>: how many pictures a
# second the recording holds, per stretch at one rate ("25 fps", or "15 fps
# for 80 s, then 25 fps for 53 s" when a broadcast went from the screen to a
# file), then the number of pictures: "25 fps (501 pictures)". Counted in
# whole seconds from the first picture; a second that strays from its
# stretch alone (a stall) stays in it, two in a row start a new one.
picture_rates() {
  awk '
    function near(count, typical) { d = count - typical; if (d < 0) d = -d; return d <= 2 || d <= typical * 0.15 }
    # 25 for 24.96, 14.5 for 14.5
    function rate(n, s) { r = n / s; w = int(r + 0.5); return (r - w < 0.1 && w - r < 0.1) ? w : sprintf("%.1f", r) }
    NR == 1 { first = $1 }
    { last = $1; count[int($1 - first)]++; pictures++ }
    END {
      whole = int(last - first)
      if (whole < 1) { printf "%d pictures\n", pictures; exit }
      # Stretch k: secs[k] whole seconds holding got[k] pictures.
      k = 0
      for (s = 0; s < whole; s++) {
        c = count[s] + 0
        if (secs[k] > 0 && !near(c, got[k] / secs[k]) && s + 1 < whole && near(count[s + 1] + 0, c) &&
            !near(count[s + 1] + 0, got[k] / secs[k]))
          k++
        secs[k]++; got[k] += c
      }
      # Neighbours that come out at the same rate are one stretch.
      n = 0
      for (i = 0; i <= k; i++) {
        if (n > 0 && rate(got[i], secs[i]) == rate(got[n - 1], secs[n - 1])) {
          got[n - 1] += got[i]; secs[n - 1] += secs[i]
        } else {
          got[n] = got[i]; secs[n] = secs[i]; n++
        }
      }
      text = ""
      for (i = 0; i < n; i++) {
        text = text (i > 0 ? ", then " : "") rate(got[i], secs[i]) " fps"
        # The last stretch runs on to the last picture.
        if (n > 1) text = text sprintf(" for %.0f s", secs[i] + (i == n - 1 ? last - first - whole : 0))
      }
      printf "%s (%d pictures)\n", text, pictures
    }'
}

print_recording_summary() {
  local file=$1 label=${2:-recorded by the server} key value found=1
  if [ ! -s "$file" ]; then
    echo "the server recorded nothing ($file is missing or empty)"
    return 1
  fi
  local -A v=() a=() f=()
  while IFS== read -r key value; do v[$key]=$value; done \
    < <(probe_fields "$file" v:0 stream=codec_name,profile,width,height)
  while IFS== read -r key value; do a[$key]=$value; done \
    < <(probe_fields "$file" a:0 stream=codec_name,profile,sample_rate,channels)
  while IFS== read -r key value; do f[$key]=$value; done \
    < <(ffprobe -v error -show_entries format=duration,size -of default=nw=1 "$file" 2>/dev/null)
  echo "$label: $file"
  if [ -n "${v[codec_name]:-}" ]; then
    # The rate the stream announced is the one it started with; what a
    # person can check is how many pictures a second arrived, and a
    # broadcast that changed its source changed that.
    echo "  video: ${v[codec_name]} (${v[profile]:-?}) ${v[width]:-?}x${v[height]:-?}, $(
      ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$file" 2>/dev/null |
        picture_rates)"
    found=0
  fi
  if [ -n "${a[codec_name]:-}" ]; then
    echo "  audio: ${a[codec_name]} (${a[profile]:-?}) ${a[sample_rate]:-?} Hz, ${a[channels]:-?} channels"
    found=0
  fi
  [ $found -eq 0 ] || echo "  no picture or sound stream in it"
  local duration=${f[duration]:-?}
  [[ $duration =~ ^[0-9]+(\.[0-9]+)?$ ]] && duration=$(printf '%.1f' "$duration")
  echo "  duration: $duration s, ${f[size]:-?} bytes"
  return $found
}
