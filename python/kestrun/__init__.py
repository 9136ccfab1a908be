"""kestrun: VDA 5050 fleet control and LIF layouts for automated guided vehicles."""
