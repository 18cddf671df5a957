# Draws the sampling picture from the figures tools/sampling_figures writes:
# on the left the histogram of the waiting times as a density against
# a*exp(-a*t), with the sample mean against 1/a; on the right the shares of
# the two reactions against a1/a and a2/a. Every number comes from the data
# file.
#
#   gnuplot -c tools/sampling.gp DATA OUT.png
#
# The labels are German, as the program's page is; numbers keep the decimal
# point the page prints them with.
if (ARGC != 2) {
    print "usage: gnuplot -c tools/sampling.gp DATA OUT.png"
    exit status 2
}
data = ARG1

# Block 0: seed, events, a1, a2, mean.
stats data index 0 using 1 nooutput
seed = int(STATS_min)
stats data index 0 using 2 nooutput
events = int(STATS_min)
stats data index 0 using 3 nooutput
a1 = int(STATS_min)
stats data index 0 using 4 nooutput
a2 = int(STATS_min)
stats data index 0 using 5 nooutput
mean = STATS_min
a = a1 + a2
# Block 1: the bins, for the range of the time axis.
stats data index 1 using 2 nooutput
tmax = STATS_max
stats data index 1 using ($2 - $1) nooutput
binwidth = STATS_min
gcd(m, n) = n == 0 ? m : gcd(n, m % n)
fraction(k) = sprintf("%d/%d", k / gcd(k, a), a / gcd(k, a))

set terminal pngcairo size 1200,600 font "DejaVu Sans,12" linewidth 1.5
set output ARG2
set encoding utf8

blue = "#3a6ea5"
red = "#c0392b"
grid = "#e3e3e3"
f(t) = a * exp(-a * t)
set samples 500
set border 3 lw 1
set tics nomirror out scale 0.6
set grid ytics lc rgb grid lw 1 dt solid
set key top right box lc rgb "#bbbbbb" opaque spacing 1.25 samplen 2.5
set style fill solid 0.55 border lc rgb blue

set multiplot
set label 1 "{/:Bold=15 Was der Zufallsgenerator des Programms zieht}" at screen 0.5, 0.96 center
set label 2 sprintf("%d Ereignisse, Startwert %d, a_1 = %d, a_2 = %d", events, seed, a1, a2) \
    at screen 0.5, 0.915 center
set tmargin at screen 0.81
set bmargin at screen 0.12

# Left: the waiting times.
set lmargin at screen 0.07
set rmargin at screen 0.64
set title "{/:Bold Wartezeiten}"
set xlabel "Wartezeit t (Zeiteinheiten)"
set ylabel "Dichte"
set xrange [0:tmax]
set yrange [0:32]
set xtics 0.05 format "%.2f"
set mxtics 5
set ytics 5
set key width -7
set arrow 1 from mean, graph 0 to mean, graph 1 nohead lc rgb blue lw 2 front
set arrow 2 from 1.0 / a, graph 0 to 1.0 / a, graph 1 nohead lc rgb red lw 2 dt (6, 4) front
plot data index 1 using (($1 + $2) / 2):4:($2 - $1) with boxes lc rgb blue \
         title sprintf("Stichprobe: Anzahl / (%d · Klassenbreite %.2f)", events, binwidth), \
     f(x) with lines lc rgb red lw 2.5 title sprintf("Dichte %d·e^{−%dt}", a, a), \
     NaN with lines lc rgb blue lw 2 title sprintf("Mittelwert der Stichprobe %.6f", mean), \
     NaN with lines lc rgb red lw 2 dt (6, 4) \
         title sprintf("Erwartungswert 1/a = 1/%d = %.6f", a, 1.0 / a)
unset arrow
unset label

# Inset: the same on a logarithmic scale, where the tail shows. Empty bins
# have no point there.
set lmargin at screen 0.36
set rmargin at screen 0.62
set tmargin at screen 0.58
set bmargin at screen 0.33
set title "dieselbe Dichte, logarithmisch" font ",11" offset 0, -0.6
unset key
unset xlabel
unset ylabel
set logscale y
set yrange [0.001:50]
set format y "10^{%T}"
set ytics 10 font ",10"
set mytics default
set xtics 0.1 font ",10"
set mxtics 2
set object 1 rectangle from graph 0, 0 to graph 1, 1 behind fc rgb "white" fs solid 1.0 noborder
set border 15 lw 1
plot data index 1 using (($1 + $2) / 2):($4 > 0 ? $4 : NaN) with points pt 7 ps 0.6 \
         lc rgb blue notitle, \
     f(x) with lines lc rgb red lw 2 notitle
unset object 1
unset logscale y
set format y "%g"
set border 3 lw 1
set mytics default

# Right: the reactions.
set lmargin at screen 0.73
set rmargin at screen 0.98
set tmargin at screen 0.81
set bmargin at screen 0.12
set key
set title "{/:Bold Reaktionen}" font ",12" offset 0, 0
set xlabel "Reaktion"
set ylabel "Anteil"
set xrange [0.4:2.6]
set yrange [0:1.1]
set xtics 1 format "%g" font ",12"
unset mxtics
set ytics 0.2 format "%.1f" font ",12"
set boxwidth 0.6
set key width -1
plot data index 2 using 1:3 with boxes lc rgb blue title "Stichprobe", \
     data index 2 using ($1 - 0.36):4:(0.72):(0) with vectors nohead lc rgb red lw 2.5 \
         dt (6, 4) title "erwartet a_i / a", \
     data index 2 using 1:3:(sprintf("%.4f", $3)) with labels offset 0, 1.0 tc rgb blue \
         notitle, \
     data index 2 using 1:4:(sprintf("%s = %.4f", fraction($1 == 1 ? a1 : a2), $4)) \
         with labels offset 0, 2.2 tc rgb red notitle

unset multiplot
