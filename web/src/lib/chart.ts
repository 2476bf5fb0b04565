// uPlot with its style sheet.
import uPlot from 'uplot'
import 'uplot/dist/uPlot.min.css'

export default uPlot
